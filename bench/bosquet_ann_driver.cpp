// Builds a bosquet index over vectors read from a file and answers queries read from
// another, timing both; driven by bosquet_ann.py, which compares it with exact search and
// hnswlib. Files are raw little-endian f32, row after row.
//
//   bosquet_ann_driver VECTORS QUERIES DIMENSIONS K THREADS RESULTS REPLACEMENTS [COUNT_FACTOR...]
//
// Prints one JSON object per line: the build, then one per count factor (queries asked
// for K × factor results, of which the first K are kept). RESULTS gets the K ids of every
// query for each factor, as u32. Unless REPLACEMENTS is "-", it then replaces the items it
// names (u32 count, the ids as u32, their new vectors as f32), builds again, prints the
// time of that build and answers the queries once more (default budget, appended to RESULTS).
#include <oneapi/tbb/global_control.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bosquet/key.h"
#include "bosquet/lmdb.h"
#include "bosquet/prefix_scan.h"
#include "bosquet/reader.h"
#include "bosquet/writer.h"

namespace {

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<float> data(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
  return data;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::cerr
        << "usage: bosquet_ann_driver VECTORS QUERIES DIMENSIONS K THREADS RESULTS REPLACEMENTS [COUNT_FACTOR...]\n";
    return 2;
  }
  const std::size_t dims = std::stoul(argv[3]);
  const std::size_t k = std::stoul(argv[4]);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::stoul(argv[5]));
  std::vector<std::size_t> factors;
  for (int i = 8; i < argc; ++i) factors.push_back(std::stoul(argv[i]));
  if (factors.empty()) factors.push_back(1);

  const std::vector<float> vectors = read_floats(argv[1]);
  const std::vector<float> queries = read_floats(argv[2]);
  const std::size_t n = vectors.size() / dims, nq = queries.size() / dims;

  std::string dir = (std::filesystem::temp_directory_path() / "bosquet-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("cannot create a temporary folder");
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } remove_dir{dir};
  auto env = bosquet::lmdb::Env::open(dir, {.map_size = std::size_t{16} << 30, .max_dbs = 2});
  bosquet::lmdb::Dbi db;
  {
    auto txn = bosquet::lmdb::Txn::begin_write(env);
    db = bosquet::lmdb::Dbi::open(txn, "vectors");
    txn.commit();
  }
  bosquet::Writer writer(db, 0, dims);
  auto start = std::chrono::steady_clock::now();
  {
    auto txn = bosquet::lmdb::Txn::begin_write(env);
    for (std::size_t i = 0; i < n; ++i) {
      writer.put_item(txn, static_cast<std::uint32_t>(i), std::span<const float>(vectors.data() + i * dims, dims));
    }
    txn.commit();
  }
  const double insert_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  {
    auto txn = bosquet::lmdb::Txn::begin_write(env);
    bosquet::Rng rng(std::random_device{}());
    writer.build(txn, rng);
    txn.commit();
  }
  const double build_s = seconds_since(start);

  auto txn = bosquet::lmdb::Txn::begin_read(env);
  auto reader = bosquet::Reader::open(txn, 0, db);
  const std::size_t tree_nodes = bosquet::ids_with_prefix(txn, db, 0, bosquet::NodeMode::Tree).size();
  std::printf("{\"items\": %zu, \"insert_s\": %.3f, \"build_s\": %.3f, \"trees\": %zu, \"tree_nodes\": %zu}\n", n,
              insert_s, build_s, reader.tree_count(), tree_nodes);

  std::ofstream results(argv[6], std::ios::binary);
  auto answer = [&](const bosquet::Reader& reader, const bosquet::lmdb::Txn& txn, std::size_t factor) {
    std::vector<std::uint32_t> ids(nq * k, 0xFFFFFFFF);
    auto begin = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < nq; ++q) {
      auto found = reader.query_nearest(txn, std::span<const float>(queries.data() + q * dims, dims), k * factor);
      for (std::size_t i = 0; i < std::min(k, found.size()); ++i) ids[q * k + i] = found[i].item;
    }
    const double query_s = seconds_since(begin);
    results.write(reinterpret_cast<const char*>(ids.data()), static_cast<std::streamsize>(ids.size() * 4));
    std::printf("{\"count_factor\": %zu, \"qps\": %.1f}\n", factor, static_cast<double>(nq) / query_s);
    std::fflush(stdout);
  };
  for (std::size_t factor : factors) answer(reader, txn, factor);
  txn.abort();

  if (std::string(argv[7]) != "-") {
    const std::vector<float> raw = read_floats(argv[7]);
    std::uint32_t count;
    std::memcpy(&count, raw.data(), 4);
    start = std::chrono::steady_clock::now();
    auto write = bosquet::lmdb::Txn::begin_write(env);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t id;
      std::memcpy(&id, raw.data() + 1 + i, 4);
      writer.put_item(write, id, std::span<const float>(raw.data() + 1 + count + std::size_t{i} * dims, dims));
    }
    bosquet::Rng rng(std::random_device{}());
    writer.build(write, rng);
    write.commit();
    const double update_s = seconds_since(start);
    auto read = bosquet::lmdb::Txn::begin_read(env);
    auto updated = bosquet::Reader::open(read, 0, db);
    std::printf("{\"replaced\": %u, \"update_build_s\": %.3f, \"trees\": %zu}\n", count, update_s,
                updated.tree_count());
    answer(updated, read, 1);
  }
  return 0;
}
