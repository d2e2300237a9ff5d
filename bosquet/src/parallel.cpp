/*
 * Gives threads that write tree nodes what they need to work side by side. Node ids come from a
 * shared atomic source, and encoded nodes go to a temporary file that is filled with put, closed
 * with finish and only then read with node. Leaves and tree nodes are collected once from a
 * transaction into tables that are looked up by id. While leaves are copied, pages of LMDB's map
 * that have been read are released, to hold down resident memory.
 */
#include "bosquet/internal/parallel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bosquet/error.h"
#include "bosquet/prefix_scan.h"

namespace bosquet::internal {
namespace {

// The highest 32-bit id; TempNodeFile::put refuses it.
constexpr std::uint32_t kNeverStoredId = 0xFFFFFFFF;
constexpr std::size_t kFileBufferSize = 256 * 1024;
constexpr std::size_t kLeafBlockSize = std::size_t{4} << 20;
constexpr std::size_t kReleasedAfter = std::size_t{4} << 20;

Error io_error(const std::string& what) {
  return Error::io(what + ": " + std::strerror(errno));
}

std::filesystem::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

}  // namespace

// Expects the ids in ascending order without duplicates. The gaps below the last one are collected
// for reuse, and fresh ids start after it: {0, 1, 4} leaves 2 and 3 available and continues at 5.
// The sum is made in 64 bits so that the highest id does not wrap to 0.
ConcurrentNodeIds::ConcurrentNodeIds(std::span<const std::uint32_t> in_use)
    : used_(in_use.size()), current_(in_use.empty() ? 0 : std::uint64_t{in_use.back()} + 1) {
  std::uint32_t expected = 0;
  for (std::uint32_t id : in_use) {
    for (; expected < id; ++expected) available_.push_back(expected);
    expected = id + 1;
  }
  look_into_available_.store(!available_.empty());
}

// Hands out the gaps first and fresh ids after them. Each atomic increment gives a thread its own
// slot, so no lock is needed, and available_ is not changed after construction.
std::uint32_t ConcurrentNodeIds::next() {
  if (used_.fetch_add(1) >= (std::uint64_t{1} << 32)) throw Error::database_full();
  if (look_into_available_.load(std::memory_order_relaxed)) {
    std::uint64_t k = select_index_.fetch_add(1);
    if (k < available_.size()) return available_[k];
    // The flag only saves later calls a useless increment. A thread that still sees the old value
    // overshoots the list too and falls through to a fresh id, so relaxed order is enough.
    look_into_available_.store(false, std::memory_order_relaxed);
  }
  std::uint64_t id = current_.fetch_add(1);
  if (id > kNeverStoredId) throw Error::database_full();
  return static_cast<std::uint32_t>(id);
}

TempNodeFile::TempNodeFile() {
  std::filesystem::path dir = temp_folder();
  // O_TMPFILE creates a file without a name, so it vanishes when its descriptor is closed, even if
  // the process dies.
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // Folders whose file system lacks O_TMPFILE: a named file, unlinked at once.
    std::string name = (dir / "bosquet-nodes-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw io_error("Cannot create a temporary node file in " + dir.string());
    ::unlink(name.c_str());
  }
  buffer_.reserve(kFileBufferSize);
}

TempNodeFile::TempNodeFile(TempNodeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      bounds_(std::move(other.bounds_)),
      ids_(std::move(other.ids_)),
      removed_(std::move(other.removed_)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

TempNodeFile& TempNodeFile::operator=(TempNodeFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    bounds_ = std::move(other.bounds_);
    ids_ = std::move(other.ids_);
    removed_ = std::move(other.removed_);
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
  }
  return *this;
}

TempNodeFile::~TempNodeFile() {
  release();
}

// Resets both handles so that a second call does nothing. The size may stay, as it is used only
// with a map.
void TempNodeFile::release() noexcept {
  if (map_) ::munmap(map_, map_size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
}

// Node i lies between bounds_[i] and bounds_[i + 1], so each node adds one bound: nodes of 10 and
// 20 bytes give 0, 10, 30. These offsets count from the start of the file, whether or not the
// bytes are written yet.
void TempNodeFile::put(std::uint32_t id, Bytes bytes) {
  if (id == kNeverStoredId) throw Error::database_full();
  // Flushes before a node that would not fit. A node larger than the whole buffer is still taken
  // in one piece, and the buffer grows for it.
  if (!buffer_.empty() && buffer_.size() + bytes.size() > kFileBufferSize) flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  bounds_.push_back(bounds_.back() + bytes.size());
  ids_.push_back(id);
}

void TempNodeFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    // A write may take only part of the bytes, or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error("Cannot write a temporary node file");
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

// Must come after the last put and before the first node, which reads from the map made here.
void TempNodeFile::finish() {
  flush();
  ByteBuffer().swap(buffer_);
  map_size_ = bounds_.back();
  // Mapping zero bytes is an error, so a file without content stays unmapped.
  if (map_size_ == 0) return;
  void* map = ::mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) throw io_error("Cannot map a temporary node file");
  map_ = static_cast<std::uint8_t*>(map);
  ::madvise(map_, map_size_, MADV_SEQUENTIAL);
}

Bytes TempNodeFile::node(std::size_t i) const {
  return {map_ + bounds_[i], static_cast<std::size_t>(bounds_[i + 1] - bounds_[i])};
}

// Returns a sorted copy in which an id that was removed several times appears once.
std::vector<std::uint32_t> TempNodeFile::removed() const {
  std::vector<std::uint32_t> ids = removed_;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

ScannedPages::ScannedPages(const lmdb::Txn& txn) {
  // LMDB does not give its map's address: it is the mapping of the data file in
  // /proc/self/maps.
  mdb_filehandle_t fd = -1;
  struct stat file {};
  if (mdb_env_get_fd(mdb_txn_env(txn.get()), &fd) != MDB_SUCCESS || ::fstat(fd, &file) != 0) return;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0, end = 0, inode = 0;
    unsigned major = 0, minor = 0;
    // The starred fields are read but not counted, which leaves five. Inode numbers repeat across
    // file systems, so the device must match too.
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*x %x:%x %lu", &begin, &end, &major, &minor, &inode) == 5 &&
        inode == file.st_ino && makedev(major, minor) == file.st_dev) {
      map_ = reinterpret_cast<void*>(begin);
      map_size_ = end - begin;
      return;
    }
  }
}

// Counts up to 4 MiB before releasing, which spares a system call for each value.
void ScannedPages::read(std::size_t bytes) {
  unreleased_ += bytes;
  if (unreleased_ >= kReleasedAfter) release();
}

void ScannedPages::release() noexcept {
  // Drops the pages from this process only. The data stays in the file, and a later read brings it
  // back. Without a map that was found, only the counter is reset.
  if (map_) ::madvise(map_, map_size_, MADV_DONTNEED);
  unreleased_ = 0;
}

// Expects ascending items, since the last one is taken as the highest id. Arrays indexed by id are
// used when the ids are fairly dense, a hash table otherwise: 1000 items get arrays while the
// highest id is below 5024.
LeafSnapshot::LeafSnapshot(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index,
                           std::span<const std::uint32_t> items) {
  const std::uint64_t max_id = items.empty() ? 0 : items.back();
  dense_ = max_id < 4 * std::uint64_t{items.size()} + 1024;
  if (dense_) {
    by_id_.resize(max_id + 1);
    present_.resize(max_id + 1);
  } else {
    sparse_.reserve(items.size());
  }
  ScannedPages scanned(txn);
  for_each_with_prefix(txn, db, index, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
    const LeafNode leaf = keep(decode_leaf(value));
    scanned.read(value.size());
    // With arrays, a stored item above the highest expected id has no slot and is left out.
    if (dense_ && key.item <= max_id) {
      by_id_[key.item] = leaf;
      present_[key.item] = 1;
    } else if (!dense_) {
      sparse_.emplace(key.item, leaf);
    }
  });
}

// Copies the vector into a large block and returns a leaf that refers to the copy. A block never
// grows past the capacity it reserved, because that would move its bytes and break the leaves
// already handed out; a new block is begun instead. A vector above 4 MiB gets a block of its own
// size.
LeafNode LeafSnapshot::keep(const LeafNode& leaf) {
  const Bytes vector = leaf.vector.bytes();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < vector.size()) {
    blocks_.emplace_back().reserve(std::max(kLeafBlockSize, vector.size()));
  }
  ByteBuffer& block = blocks_.back();
  const std::size_t offset = block.size();
  block.insert(block.end(), vector.begin(), vector.end());
  return {leaf.norm, UnalignedVector::decode(Bytes(block.data() + offset, vector.size()))};
}

// Returns null for an item that was not found in the scan. The pointer leads into this snapshot
// and must not outlive it.
const LeafNode* LeafSnapshot::get(std::uint32_t item) const {
  if (dense_) return item < present_.size() && present_[item] ? &by_id_[item] : nullptr;
  auto it = sparse_.find(item);
  return it == sparse_.end() ? nullptr : &it->second;
}

// The count only sizes the table in advance; a wrong one costs time or memory but loses no nodes.
TreeNodeSnapshot::TreeNodeSnapshot(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::size_t count) {
  nodes_.reserve(count);
  for_each_with_prefix(txn, db, index, NodeMode::Tree,
                       [&](const IndexKey& key, Bytes value) { nodes_.emplace(key.item, value); });
}

std::optional<Bytes> TreeNodeSnapshot::get(std::uint32_t id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace bosquet::internal
