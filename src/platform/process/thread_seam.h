// SPDX-License-Identifier: MIT
#pragma once

// Where tests lay faults over the threads, as fault_seam.h does over the
// sockets: the program links the seam that lets every thread start
// (thread_seam_none.cpp), the test programs one that can refuse and count.
namespace porvanta::platform::seam {

// 0 lets startThread create the thread; any other value is its error.
int threadCreationError();
// A held thread handle was let go of.
void threadHandleReleased();

}  // namespace porvanta::platform::seam
