// The texts of a resource the program could not get.
#include "cli/run_failure.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace {
// Enough for the messages and the ends of the threads; given back to the
// system whole (an allocation this large is a mapping of its own).
constexpr size_t MemoryReserveSize = 1 << 20;
std::atomic<void*> Reserve{nullptr};

void GiveReserveBack() {
    if (void* reserve = Reserve.exchange(nullptr)) std::free(reserve);
    else std::set_new_handler(nullptr);  // nothing left to give: fail as usual
    throw std::bad_alloc();
}
}  // namespace

void KeepMemoryReserve() {
    Reserve = std::malloc(MemoryReserveSize);
    std::set_new_handler(GiveReserveBack);
}

std::string FailedCall(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

std::string FailureText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    return e.what();
}
