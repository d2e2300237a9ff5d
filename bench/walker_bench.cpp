// The project walker against a plain single-threaded std::filesystem listing of the same
// tree, in the same iterations. The walker does more: ignore rules, name tests and an 8 KiB
// content test of every candidate file. Counters: walker_ms, listing_ms, ratio
// (walker / listing).
//
// Trees: "headers", generated once (8,000 small C++ headers in 400 folders), "sources"
// (2,000 larger files of several languages), and the tree named by VEXDIG_WALK_ROOT if set.
//
//   build/bench/walker_bench [--benchmark_filter=headers]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/file_walker.h"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Creates the missing parent folders first, so the generators can name a nested path directly;
// folders that already exist are left as they are.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary tree removed at exit.
struct Tree {
  fs::path root;
  Tree() {
    std::string dir = (fs::temp_directory_path() / "vexdig-walk-bench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of `dir`, and the
    // final name is known only after the call.
    if (!mkdtemp(dir.data())) std::abort();
    root = dir;
  }
  ~Tree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const fs::path& header_tree() {
  // Built on the first call only, so a tree whose benchmark is filtered out is never written, and
  // repeated calls of the benchmark function share one tree.
  static const Tree tree = [] {
    Tree t;
    for (int folder = 0; folder < 400; ++folder) {
      for (int file = 0; file < 20; ++file) {
        std::string text = "#pragma once\n// header " + std::to_string(file) + "\n";
        for (int line = 0; line < 40; ++line) text += "inline int function_" + std::to_string(line) + "(int x);\n";
        // Forty folders share each lib: folder 57 goes to lib1/part57, and the last one, 399, to
        // lib9/part399.
        write(t.root / ("lib" + std::to_string(folder / 40)) / ("part" + std::to_string(folder)) /
                  ("header_" + std::to_string(file) + ".h"),
              text);
      }
    }
    return t;
  }();
  return tree.root;
}

const fs::path& source_tree() {
  static const Tree tree = [] {
    Tree t;
    const char* extensions[] = {".rs", ".py", ".ts", ".md", ".json", ".txt", ".bin"};
    for (int file = 0; file < 2000; ++file) {
      std::string text;
      for (int line = 0; line < 300; ++line) text += "let value_" + std::to_string(line) + " = compute(line);\n";
      // Remainder 6 is the .bin extension. Each text is about 9 KB, so a NUL at offset 100 lies
      // well within the first 8 KiB.
      if (file % 7 == 6) text[100] = '\0';
      write(t.root / ("mod" + std::to_string(file % 50)) / ("file_" + std::to_string(file) + extensions[file % 7]),
            text);
    }
    // The pattern names the 285 .txt files, which the plain listing still counts, along with this
    // file itself.
    write(t.root / ".gitignore", "*.txt\n");
    return t;
  }();
  return tree.root;
}

std::size_t listing(const fs::path& root) {
  std::size_t files = 0;
  std::error_code error;
  // A failed open or increment ends the loop with the count so far. An error from is_regular_file
  // skips just that entry, because increment resets `error` before the condition reads it.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) ++files;
  }
  return files;
}

// Both passes run in each iteration, listing first, so the walker finds directory data the listing
// has just read. Only the walker's time goes to SetIterationTime; the listing shows up in the
// counters alone.
void walker_vs_listing(benchmark::State& state, const fs::path& root) {
  double walker_seconds = 0, listing_seconds = 0;
  std::size_t found = 0, listed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    listed = listing(root);
    listing_seconds += seconds_since(start);

    start = std::chrono::steady_clock::now();
    const vexdig::WalkResult result = vexdig::FileWalker{.root = root}.walk();
    const double seconds = seconds_since(start);
    walker_seconds += seconds;
    found = result.files.size();
    state.SetIterationTime(seconds);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(listed);
  state.counters["indexable"] = static_cast<double>(found);
  state.counters["walker_ms"] = walker_seconds * 1e3 / iterations;
  state.counters["listing_ms"] = listing_seconds * 1e3 / iterations;
  // Taken from the summed times, so it is not a mean of per-iteration ratios: 60 ms of walking
  // over 20 ms of listing gives 3.
  state.counters["ratio"] = walker_seconds / listing_seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("walker_vs_listing/headers", [](benchmark::State& s) {
    // The tree is generated while this argument is evaluated, before the timed loop starts.
    walker_vs_listing(s, header_tree());
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("walker_vs_listing/sources", [](benchmark::State& s) {
    walker_vs_listing(s, source_tree());
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  if (const char* root = std::getenv("VEXDIG_WALK_ROOT")) {
    // Static storage lets the lambda below use the path without capturing it, and keeps it alive
    // until the benchmarks run.
    static const fs::path given = root;
    benchmark::RegisterBenchmark("walker_vs_listing/given", [](benchmark::State& s) {
      walker_vs_listing(s, given);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
