#pragma once

// A recovery snapshot whose workspace a project file holds whole: the one the
// window last saved or opened, when the snapshot was taken of that very
// workspace. The recovery root keeps one such note, "held.json"; a start
// offers the newest snapshot back only when it is not the one noted, or when
// the project file is no longer the file it was (replaced, written, removed):
// the work in it is then what the project lacks.

#include "app/project/SourceArchive.h"

#include <juce_core/juce_core.h>

#include <string>

namespace velmora::app {

// Notes that the snapshot folder named `snapshot` (under `root`) holds
// nothing `archive` lacks. Nothing is noted when the note cannot be written:
// the snapshot is then offered, as before.
void noteHeldSnapshot(const juce::File& root, const std::string& snapshot, const SourceArchive& archive) noexcept;

// Whether the note names `snapshot` and its project file is untouched since.
bool snapshotHeld(const juce::File& root, const juce::File& snapshot);

}  // namespace velmora::app
