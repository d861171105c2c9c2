#include "term/Terminal.h"

#include <unistd.h>

namespace term {

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

}  // namespace term
