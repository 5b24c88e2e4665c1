// The state is plain data; its defaults live in the header. This unit keeps
// the header compiling on its own.
#include "app/app_state.hpp"
