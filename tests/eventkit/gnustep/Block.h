// For an Apple target GNUstep's headers want Apple's blocks runtime header;
// the same two entry points as for the Linux target serve.
#pragma once

#include <objc/blocks_runtime.h>
