#pragma once

namespace xml {

// Initialises the parser library once per process (message locale "en_US"); it is
// terminated when the process exits. A failure raises xml::Exception_t. Every entry of
// the layer that touches the parser calls this first.
void EnsureInitialized();

}  // namespace xml
