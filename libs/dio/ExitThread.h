#pragma once
// Ends a worker quietly after it has told the operator what went wrong. Deliberately not a
// std::exception: only a worker's top level catches it, and it reports nothing further.

namespace dio {

class ExitThread_t {};

}  // namespace dio
