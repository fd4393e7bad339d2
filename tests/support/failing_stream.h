// A memory stream that stops taking writes on cue, for error-injection tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "mp4tag/stream.h"

namespace testsupport {

// Takes `acceptedBytes` bytes of writes in all, then fails: a Write asking for
// more than still fits takes only what fits, and later ones take 0
// (TFailure::Refuse), or it raises EStreamError and writes nothing
// (TFailure::Throw). ThrowOnWriteCall(n) also makes the n-th call of
// Write (1-based) raise, whatever the byte budget says. Everything written lands
// in `Memory`, which reads, seeks and sizes go to as well.
class TFailingStream : public mp4tag::TStream {
 public:
  enum class TFailure { Refuse, Throw };

  explicit TFailingStream(std::size_t acceptedBytes = std::numeric_limits<std::size_t>::max(),
                          TFailure failure = TFailure::Refuse)
      : acceptedBytes_(acceptedBytes), failure_(failure) {}

  TFailingStream& ThrowOnWriteCall(std::size_t call) {
    throwOnCall_ = call;
    return *this;
  }

  std::size_t Read(void* buffer, std::size_t count) override { return Memory.Read(buffer, count); }

  std::size_t Write(const void* buffer, std::size_t count) override {
    ++WriteCalls;
    if (WriteCalls == throwOnCall_) throw mp4tag::EStreamError("Injected failure of write call");
    const std::size_t room = acceptedBytes_ - BytesTaken;
    if (count > room && failure_ == TFailure::Throw) throw mp4tag::EStreamError("Injected write failure");
    const std::size_t taken = Memory.Write(buffer, count < room ? count : room);
    BytesTaken += taken;
    return taken;
  }

  std::int64_t Seek(std::int64_t offset, mp4tag::TSeekOrigin origin) override { return Memory.Seek(offset, origin); }
  std::int64_t Size() override { return Memory.Size(); }
  void SetSize(std::int64_t size) override { Memory.SetSize(size); }

  mp4tag::TMemoryStream Memory;
  std::size_t BytesTaken = 0;  // over all writes, against the budget
  std::size_t WriteCalls = 0;

 private:
  std::size_t acceptedBytes_;
  TFailure failure_;
  std::size_t throwOnCall_ = 0;  // 0: never
};

}  // namespace testsupport
