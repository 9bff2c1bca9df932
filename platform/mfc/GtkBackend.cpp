// The GTK 3 backend (being written).
#include "IUiBackend.h"

namespace platform {
IUiBackend& GtkBackend() { return HeadlessBackend(); }
}  // namespace platform
