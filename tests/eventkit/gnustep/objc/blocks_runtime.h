// GNUstep's headers want the blocks runtime header of libobjc2, but Debian
// builds GNUstep on GCC's runtime, which has none. A syntax check needs only
// the two entry points that block copies are made of.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif
