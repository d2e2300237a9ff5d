// A writer in a child process: kerrix_writer_tool lock FOLDER | index FOLDER BATCH.
//   lock: creates a writer on the index in FOLDER; prints the error and exits 1 when that fails.
//   index: adds chunks S, S + 1, ... (S the committed document count, printed as "start S")
//          and commits after every BATCH of them, until killed; prints "committing N" before
//          and "committed N" after each commit (N chunks in all).
#include <cstdio>
#include <string>

#include "chunk_documents.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/index_writer.h"

int main(int argc, char** argv) {
  using namespace kerrix;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kerrix_writer_tool lock FOLDER | index FOLDER BATCH\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    const Index index = Index::open_in_dir(argv[2]);
    IndexWriter writer(index, 50'000'000, 2);
    if (mode == "lock") return 0;
    const uint64_t batch = argc > 3 ? std::stoull(argv[3]) : 100;
    uint64_t next = 0;
    for (const SegmentMeta& meta : index.searchable_segment_metas()) next += meta.num_docs();
    std::printf("start %llu\n", static_cast<unsigned long long>(next));
    for (;;) {
      for (uint64_t end = next + batch; next < end; ++next) writer.add_document(testing::chunk(next));
      std::printf("committing %llu\n", static_cast<unsigned long long>(next));
      std::fflush(stdout);
      writer.commit();
      std::printf("committed %llu\n", static_cast<unsigned long long>(next));
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
