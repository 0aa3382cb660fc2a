// The simulator's account of the program's last write: when the write
// returned, and how much of it was still to go out then.
#include <algorithm>

#include "sim/world.h"

namespace sim {

// A write returns once no more than the chip's transmit buffer is left to
// send; the program writes onto an idle line, so what is left is the write's
// last bytes, at most the buffer's worth, and they leave by HostFreeUs.
uint64_t LastWriteTailUs() {
    auto lock = detail::Guard();
    const auto& writes = detail::W().Writes;
    if (writes.empty()) return 0;
    return detail::ByteUs(std::min<uint64_t>(writes.back().Length, detail::ChipTxBuffer));
}

uint64_t LastWriteReturnUs() {
    auto lock = detail::Guard();
    const uint64_t freeUs = detail::W().HostFreeUs, tailUs = LastWriteTailUs();
    return freeUs > tailUs ? freeUs - tailUs : 0;
}

}  // namespace sim
