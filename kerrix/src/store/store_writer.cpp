/*
 * Gathers serialized documents into blocks and passes full blocks to the compressor, either inline
 * or through a bounded channel to a dedicated thread. create sets exactly one of `compressor_` and
 * `thread_`, and the methods that hand over work branch on it. In threaded mode an error in the
 * thread surfaces at a later send or at the join in close, not at the call that stored the
 * document. Destroying the writer without close detaches the thread, and its outcome is then not
 * reported.
 */
#include "kerrix/store/store_writer.h"

#include <system_error>
#include <thread>
#include <variant>

#include "kerrix/channel.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/named_thread.h"
#include "kerrix/schema/stored_document.h"
#include "kerrix/store/store_reader.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"
#include "store_compressor.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

// Blocks address their documents with u32 offsets.
constexpr size_t kMaxBlockSize = size_t{1} << 31;

struct CompressBlock {
  std::vector<uint8_t> block;
  uint32_t num_docs = 0;
};
using CompressorMessage = std::variant<CompressBlock, StoreReader>;

// What the compressor thread ended with; read after the join.
struct ThreadOutcome {
  // An IoError is kept for join to rethrow; an exception of another type just sets `panicked`.
  std::optional<IoError> error;
  bool panicked = false;
};

// Handles the messages in order until the writer closes the channel, then ends the file.
// An error ends the thread at once; the receiver goes with it, so later sends fail.
void docstore_compressor_thread(Receiver<CompressorMessage> receiver, StoreCompressor& compressor) {
  while (std::optional<CompressorMessage> message = receiver.recv()) {
    if (auto* block = std::get_if<CompressBlock>(&*message)) {
      compressor.compress_block_and_write(block->block, block->num_docs);
    } else {
      compressor.stack_reader(std::get<StoreReader>(*message));
    }
  }
  std::move(compressor).close();
}

}  // namespace

struct StoreWriter::CompressorThread {
  std::optional<Sender<CompressorMessage>> sender;
  std::thread thread;
  std::shared_ptr<ThreadOutcome> outcome;

  ~CompressorThread() {
    sender.reset();  // the thread sees the channel closed and finishes the store on its own
    // The detached thread may outlive this object, which is why it shares ownership of `outcome`.
    if (thread.joinable()) thread.detach();
  }

  void join() {
    // Closing the channel comes first, or the thread would keep waiting for messages and the join
    // would not return.
    sender.reset();
    if (!thread.joinable()) throw IoError(IoErrorKind::Other, "Thread already joined.");
    thread.join();
    if (outcome->panicked) throw IoError(IoErrorKind::Other, "Compressing thread panicked.");
    if (outcome->error) throw *outcome->error;
  }

  void send(CompressorMessage message) {
    // A refused message means the thread has ended early, so join is called to rethrow its own
    // error; the generic error below remains for a thread that left none.
    if (sender && sender->send(std::move(message))) return;
    join();
    throw IoError(IoErrorKind::Other, "Unidentified error.");
  }
};

StoreWriter::StoreWriter(size_t block_size, std::unique_ptr<StoreCompressor> compressor,
                         std::unique_ptr<CompressorThread> thread)
    : block_size_(block_size), compressor_(std::move(compressor)), thread_(std::move(thread)) {}

StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter::~StoreWriter() = default;

StoreWriter StoreWriter::create(WritePtr output, Compressor compressor, size_t block_size, bool dedicated_thread) {
  if (block_size >= kMaxBlockSize) {
    throw KerrixError::invalid_argument("doc store block size must be smaller than 2^31 bytes");
  }
  auto store_compressor = std::make_unique<StoreCompressor>(std::move(output), compressor);
  if (!dedicated_thread) return StoreWriter(block_size, std::move(store_compressor), nullptr);

  auto [sender, receiver] = bounded_channel<CompressorMessage>(3);
  auto handle = std::make_unique<CompressorThread>();
  handle->outcome = std::make_shared<ThreadOutcome>();
  try {
    handle->thread =
        spawn_named_thread("docstore-compressor-thread",
                           [outcome = handle->outcome, receiver = std::move(receiver),
                            compressor = std::shared_ptr<StoreCompressor>(std::move(store_compressor))]() mutable {
                             // An exception leaving the thread function would terminate the
                             // process, so it is recorded instead.
                             try {
                               docstore_compressor_thread(std::move(receiver), *compressor);
                             } catch (const IoError& error) {
                               outcome->error = error;
                             } catch (...) {
                               outcome->panicked = true;
                             }
                           });
  } catch (const std::system_error& error) {
    throw IoError::from_errno(error.code().value());
  }
  handle->sender.emplace(std::move(sender));
  return StoreWriter(block_size, nullptr, std::move(handle));
}

void StoreWriter::store(const OwnedDocument& document, const Schema& schema) {
  doc_offsets_.push_back(static_cast<uint32_t>(current_block_.size()));
  serialize_document(document, schema, current_block_);
  document_added();
}

void StoreWriter::store_bytes(std::span<const uint8_t> document) {
  doc_offsets_.push_back(static_cast<uint32_t>(current_block_.size()));
  current_block_.insert(current_block_.end(), document.begin(), document.end());
  document_added();
}

void StoreWriter::document_added() {
  // Charges 8 bytes per document on top of its data, though the table takes 4 for each. With a
  // block size of 100 and documents of 30 bytes, two give 60 + 16 = 76 and stay, the third gives
  // 90 + 24 = 114 and sends the block.
  if (current_block_.size() + 8 * doc_offsets_.size() > block_size_) send_current_block();
}

// Appends the offset table and then the count, which block_read_index reads from the end, and
// clears the buffers once the hand-over has succeeded.
void StoreWriter::send_current_block() {
  if (current_block_.empty()) return;
  const size_t documents_end = current_block_.size();
  for (const uint32_t offset : doc_offsets_) {
    current_block_.resize(current_block_.size() + 4);
    kerrix_common::store_le<uint32_t>(current_block_.data() + current_block_.size() - 4, offset);
  }
  current_block_.resize(current_block_.size() + 4);
  kerrix_common::store_le<uint32_t>(current_block_.data() + current_block_.size() - 4,
                                    static_cast<uint32_t>(doc_offsets_.size()));
  const auto num_docs = static_cast<uint32_t>(doc_offsets_.size());
  try {
    if (compressor_) {
      compressor_->compress_block_and_write(current_block_, num_docs);
    } else {
      // Sends a copy, since the original is needed to restore the block if the send fails.
      thread_->send(CompressBlock{std::vector<uint8_t>(current_block_), num_docs});
    }
  } catch (...) {
    // If the table and count stayed, a repeated attempt would append a second set behind them.
    current_block_.resize(documents_end);  // the block stays as it was
    throw;
  }
  current_block_.clear();
  doc_offsets_.clear();
}

void StoreWriter::stack(StoreReader reader) {
  // Pending documents go out first, so that they keep their place before those of the stacked
  // reader.
  send_current_block();
  if (compressor_) {
    compressor_->stack_reader(reader);
  } else {
    thread_->send(std::move(reader));
  }
}

void StoreWriter::close() && {
  send_current_block();  // on failure the thread, if still running, is detached with the writer
  if (compressor_) {
    std::move(*compressor_).close();
  } else {
    thread_->join();
  }
}

}  // namespace kerrix
