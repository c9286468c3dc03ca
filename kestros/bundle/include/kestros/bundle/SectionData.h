#pragma once

// Data the build placed in a named section of the program itself, read back at run time from the
// loaded image (as the platform's section-data call of the main image does). Place the data with
// KESTROS_SECTION_DATA in a source file the program links; the object then keeps the section
// even when nothing refers to the variable.

#include <cstddef>
#include <cstdint>

#define KESTROS_SECTION_DATA(name) __attribute__((section(name), used, retain))

namespace kestros::bundle {

// The bytes of an allocated section of that name in the loaded image that holds `image` (any
// address in it, such as a variable of the same source file; nullptr: the main program), and their
// count; nullptr (and a size of 0) when the image has no such section or it is empty. The segment
// name is accepted for the callers' sake: this executable format names sections only.
const uint8_t* getsectiondata(const void* image, const char* segmentName, const char* sectionName,
                              unsigned long* size);

}  // namespace kestros::bundle
