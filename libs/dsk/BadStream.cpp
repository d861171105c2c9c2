/*
 * Defines the disk-image format exception, which records only its raise site.
 */
#include "dsk/BadStream.h"

namespace dsk {

BadStream_t::BadStream_t(const char* file, int line) : glo::Exception_t(file, line) {}

}  // namespace dsk
