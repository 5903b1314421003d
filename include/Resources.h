#pragma once

namespace Zarvek {

// Registers the launcher's embedded resources, which live in a static library
// and so are not registered by themselves.
void initResources();

} // namespace Zarvek
