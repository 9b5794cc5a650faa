#include "export/read_ahead.h"

namespace kestrum {

// The program's reading ahead, compiled once here.
template class ReadAheadOf<SystemWork>;

}  // namespace kestrum
