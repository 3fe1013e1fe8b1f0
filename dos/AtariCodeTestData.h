#pragma once

// The high-speed routine as the linker placed it at $2000 and $3A00, the
// reference for relocation tests (library mvx_dos_testdata).
namespace AtariCodeTestData {

extern const unsigned char kHighSpeedCodeAt2000[545];
extern const unsigned char kHighSpeedCodeAt3A00[545];

} // namespace AtariCodeTestData
