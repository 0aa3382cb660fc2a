// The simulator's account of the program's own transmission: how much of its
// last write was still to go out when the write returned.
#include <algorithm>

#include "sim/world.h"

namespace sim {

// A write returns once no more than the chip's transmit buffer is left to
// send; the program writes onto an idle line, so that is the write's last
// bytes, at most the buffer's worth.
uint64_t LastWriteTailUs() {
    auto lock = detail::Guard();
    const auto& writes = detail::W().Writes;
    if (writes.empty()) return 0;
    return detail::ByteUs(std::min<uint64_t>(writes.back().Length, detail::ChipTxBuffer));
}

}  // namespace sim
