// FlashDescriptor and FlashDescriptorPending: the descriptor detection last matched, handed to
// the next IIR build. Setting and taking are each one step under one lock.
#pragma once

#include <optional>

#include "engine/flash_table.h"

namespace engine {

// Detection (window thread): marks a descriptor as pending; when `matched` has a value it
// becomes FlashDescriptor, else FlashDescriptor keeps what it held.
void SetFlashDescriptorPending(const std::optional<FlashDescriptorBytes>& matched);
// Factory programming (any worker): when a descriptor is pending, copies FlashDescriptor into
// `out`, clears the pending flag and returns true; else false and `out` is untouched.
bool TakeFlashDescriptor(FlashDescriptorBytes& out);
// The current state, without taking it.
bool FlashDescriptorPending();
FlashDescriptorBytes FlashDescriptor();
// Back to the state at program start (no descriptor, not pending).
void ResetFlashDescriptor();

}  // namespace engine
