#pragma once
// Custom resources of the program: byte blocks compiled into the program and found by type
// and number (for example the report schema, type "XSD"). The library that embeds a block
// registers it before the block is first looked up.

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

// Makes `bytes` (static storage, lives for the whole run) the resource `type`/`id`;
// registering the same resource again replaces the earlier block.
void RegisterCustomResource(const std::string& type, std::uint32_t id, std::string_view bytes);

// The bytes of the resource. A type with no resources raises win::Error_t (1813), a
// missing number (1814), an empty block win::Error_t (kErrorInvalidData); the last error
// is set to the code first.
std::string_view LoadCustomResource(const std::string& type, std::uint32_t id);

}  // namespace win
