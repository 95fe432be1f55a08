/*
 * Puts each posted call on one strand over the runtime's executor, so two file commands never
 * overlap however many workers there are.
 */
#include "src/commands/file_queue.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "src/runtime/runtime.h"

namespace harbinet {

struct FileQueue::Strand {
  boost::asio::strand<boost::asio::any_io_executor> strand;
};

FileQueue::FileQueue(Runtime& runtime)
    : strand_(std::make_unique<Strand>(Strand{boost::asio::make_strand(runtime.executor())})) {}

// Defined here, where Strand is complete, because unique_ptr needs the full type to delete it.
FileQueue::~FileQueue() = default;

void FileQueue::post(Wrapper wrapper, std::unique_ptr<Call> call, const CommandContext& ctx) {
  // The closure owns the call and its own copy of ctx, so neither depends on the poster's stack.
  boost::asio::post(strand_->strand,
                    [wrapper, call = std::move(call), ctx]() mutable { wrapper(std::move(call), ctx); });
}

}  // namespace harbinet
