#pragma once
// The packed parameter file ("@PARAM/param.pck"): the vehicle's whole parameter list in one
// file, names prefix-compressed.
#include "ftp/mavlink_ftp.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <span>

namespace mavlink_ftp {

// A decoded file with what its header announced: `decoded` counts the entries read (a repeated
// name counts again while the map keeps one record).
struct ParamPck {
    protocol::ParamTable params;
    std::uint16_t announced = 0;
    std::uint32_t decoded = 0;
};
// Decodes the whole image. Errors: "param.pck too short: {} bytes", "bad magic: 0x{:04x}",
// "truncated at offset {}", "truncated name at offset {}", "unknown ptype {} at offset {}",
// "truncated value at offset {}", "truncated default at offset {}". Data that ends at an entry
// boundary ends the decoding without an error.
Result<ParamPck> decode_param_pck(std::span<const std::uint8_t> image);
// The parameter map of the image (what a backup of the file holds), or the error text.
Result<protocol::ParamTable> parse_param_pck(std::span<const std::uint8_t> image);
// The parameter map for the fast parameter load: as `parse_param_pck`, but an image holding fewer
// entries than its header announces fails with "param.pck truncated ({} of {} entries)" so the
// caller falls back instead of loading a partial table.
Result<protocol::ParamTable> load_param_pck(std::span<const std::uint8_t> image);

} // namespace mavlink_ftp
