// Peak memory of the index command's store phase (insert every embedded chunk, then build
// the trees) at growing chunk counts, each case in a fresh child process, all in the same
// run on the same generated chunks:
//   held      the embedded chunks alone, as the command holds them after embedding (the floor);
//   one-txn   the reference: a copy of every chunk inserted in one transaction;
//   batched   `insert_in_batches`, the command's inserts, which free each batch once stored;
// the last two once with the inserts alone and once followed by the tree build. Prints the
// peak resident size of each and the ratios batched / one-txn, also of the memory above
// the held chunks, and how much of each peak was mapped file pages (the store's data file
// and the build's node files, read through their maps: the system counts them in the
// resident size, but can drop them at any time since they are clean) as sampled by a thread
// every few milliseconds; with the build, also the peak from the build's start on (the
// memory the build needs beside what the inserts left).
//
//   build/bench/index_store_memory [DIMENSIONS] [CHUNKS...]   (defaults 384, 20000 80000)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace {

enum class Case { Held, OneTransaction, Batched };

std::vector<vexdig::EmbeddedChunk> embedded_chunks(std::size_t count, std::size_t dims) {
  std::mt19937_64 gen(42);
  std::normal_distribution<float> normal;
  std::vector<vexdig::EmbeddedChunk> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& c = chunks[i].chunk;
    c.content = "fn handler_" + std::to_string(i) + "(request: &Request) -> Response {\n" + std::string(700, 'x') + "\n}";
    c.path = "/home/user/project/src/module_" + std::to_string(i / 12) + ".rs";
    c.hash = std::string(64, 'a');
    c.context = {"File: src/module_" + std::to_string(i / 12) + ".rs", "Function: handler_" + std::to_string(i)};
    c.end_line = 12;
    auto& v = chunks[i].embedding;
    v.resize(dims);
    float sum = 0;
    for (float& x : v) {
      x = normal(gen);
      sum += x * x;
    }
    for (float& x : v) x /= std::sqrt(sum);
  }
  return chunks;
}

struct Outcome {
  double peak_mib = 0;
  double seconds = 0;
  double mapped_mib = 0;  // file-backed and shared pages in the highest sampled resident size
  double build_mib = 0;   // the peak from the start of the build on
};

// The resident size of this process split as /proc/self/status gives it, in KiB.
struct Resident {
  long anonymous = 0;
  long mapped = 0;  // RssFile + RssShmem
  long peak = 0;    // VmHWM
};

Resident resident_now() {
  std::ifstream status("/proc/self/status");
  Resident now;
  std::string field;
  long kib = 0;
  while (status >> field) {
    if (field == "RssAnon:" && status >> kib) now.anonymous = kib;
    if ((field == "RssFile:" || field == "RssShmem:") && status >> kib) now.mapped += kib;
    if (field == "VmHWM:" && status >> kib) now.peak = kib;
  }
  return now;
}

// Samples the resident size from a thread of its own until destroyed and keeps the sample
// with the highest total.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_.load()) {
            const Resident now = resident_now();
            if (now.anonymous + now.mapped > peak_.anonymous + peak_.mapped) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~PeakSampler() { stop(); }
  Resident stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  Resident peak_;
  std::thread thread_;
};

// Runs one case in a child process and gives its peak resident size and store time.
Outcome run_case(Case which, bool build, std::size_t count, std::size_t dims, const std::filesystem::path& dir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    vexdig::QUIET_MODE = true;
    PeakSampler sampler;
    std::vector<vexdig::EmbeddedChunk> chunks = embedded_chunks(count, dims);
    double seconds = 0;
    double build_mib = 0;
    double before_build_mib = 0;  // the peak that the reset below forgets
    if (which != Case::Held) {
      if (!std::freopen("/dev/null", "w", stdout)) ::_exit(1);  // the build lines
      std::filesystem::remove_all(dir);
      auto store = vexdig::vectordb::VectorStore::open(dir, dims);
      const auto start = std::chrono::steady_clock::now();
      if (which == Case::OneTransaction) {
        const std::vector<vexdig::EmbeddedChunk> copy = chunks;
        (void)store.insert_chunks(copy);
      } else {
        (void)insert_in_batches(store, std::move(chunks));
      }
      if (build) {
        before_build_mib = static_cast<double>(resident_now().peak) / 1024.0;
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
        store.build_index();
        build_mib = static_cast<double>(resident_now().peak) / 1024.0;
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const Resident sampled = sampler.stop();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const Outcome outcome{std::max(before_build_mib, static_cast<double>(usage.ru_maxrss) / 1024.0), seconds,
                          static_cast<double>(sampled.mapped) / 1024.0, build_mib};
    (void)!::write(pipe_fds[1], &outcome, sizeof outcome);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Outcome outcome;
  const bool read = ::read(pipe_fds[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "case failed\n");
    std::exit(1);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t dims = argc > 1 ? std::stoul(argv[1]) : 384;
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
  if (counts.empty()) counts = {20000, 80000};

  std::string dir = (std::filesystem::temp_directory_path() / "vexdig-store-memory-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::filesystem::path store = std::filesystem::path(dir) / ".vexdig.db";
  for (const std::size_t count : counts) {
    const Outcome held = run_case(Case::Held, false, count, dims, store);
    std::printf("%zu chunks x %zu dims; the embedded chunks alone: %.0f MiB\n", count, dims, held.peak_mib);
    for (const bool build : {false, true}) {
      const Outcome one = run_case(Case::OneTransaction, build, count, dims, store);
      const Outcome batched = run_case(Case::Batched, build, count, dims, store);
      std::printf(
          "  %-20s one-txn %6.0f MiB (%.0f mapped) %6.2f s | batched %6.0f MiB (%.0f mapped) %6.2f s | "
          "batched/one-txn %.2f, above the chunks %.2f\n",
          build ? "inserts and build:" : "inserts:", one.peak_mib, one.mapped_mib, one.seconds, batched.peak_mib,
          batched.mapped_mib, batched.seconds, batched.peak_mib / one.peak_mib,
          (batched.peak_mib - held.peak_mib) / (one.peak_mib - held.peak_mib));
      if (build) {
        std::printf("  %-20s one-txn %6.0f MiB | batched %6.0f MiB\n", "from the build on:", one.build_mib,
                    batched.build_mib);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
