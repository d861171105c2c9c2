#pragma once
// Whether a standard stream is attached to a terminal (the displays then draw bars and ask
// questions; otherwise they print plain lines), and how wide that terminal is. The platform
// half is posix/Terminal.cpp.

#include <cstddef>
#include <cstdio>

namespace thr {
class Event_t;
}

namespace term {

// False for a null stream.
bool IsTerminal(std::FILE* stream);

// Whether the stream has a descriptor that ReadBeside can wait on.
bool HasDescriptor(std::FILE* stream);

// Waits until the stream's descriptor has input or `stop` is set, then reads what is there
// straight from the descriptor (the stream's own buffer is bypassed). Returns the number of
// bytes read, 0 at the end of input or on a read error. Throws glo::Terminate_t when `stop`
// is set first.
std::size_t ReadBeside(std::FILE* stream, char* buffer, std::size_t size, const thr::Event_t& stop);

// The columns of the terminal `stream` is attached to; 0 when it is none or does not say.
std::size_t TerminalColumns(std::FILE* stream);

// How many times the terminal window changed its size (SIGWINCH) since the first call, which
// installs the signal's handler. The handler only counts, and system calls it interrupts
// are restarted, so a resize never ends a read or a wait.
unsigned WindowChanges();

}  // namespace term
