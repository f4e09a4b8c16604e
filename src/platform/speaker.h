#pragma once
// The tone on Linux: the PC speaker through the virtual console when the controlling terminal
// is one and the process may drive it, otherwise one terminal bell for each tone. Either way
// a tone lasts its full length, so waits for silence keep their timing.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/quiet_thread.h"
#include "platform/tone_device.h"

namespace ulpurge::platform {

// The player thread's stack. The thread only waits for the end of a tone and drives the
// speaker, so a small stack does; a run makes sure at start that a thread with it can be had.
inline constexpr std::size_t k_player_stack_size = 256 * 1024;

// `terminal_fd` is the controlling terminal's descriptor, or -1 when there is none; it is only
// probed and driven, never opened or closed here, and must stay open as long as the device
// lives. `ring` sounds one terminal bell; it is called on the thread that queues the tone, at
// the moment the tone is queued, and only when the speaker cannot be driven. An empty `ring`
// makes the tones silent but keeps their timing. Starting the device raises fault 7 when its
// player thread cannot be had.
std::unique_ptr<ToneDevice> make_tone_device(int terminal_fd, std::function<void()> ring,
                                             StartThread start_thread = pthread_create);

}  // namespace ulpurge::platform
