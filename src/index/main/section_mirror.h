#pragma once

namespace fv {

struct SectionInfo;

// The Constellation back end, as the main index needs it.
class SectionMirror {
 public:
  // Told of each section once it is in its idx file, in Constellation mode only. Called under the
  // index controller's lock, so it should only queue the section. True once the back end has it in
  // hand, queued or left to be indexed with its dat later, which the back end reports itself.
  // False when it could not.
  [[nodiscard]] virtual bool MirrorSection(const SectionInfo& section) = 0;

 protected:
  ~SectionMirror() = default;
};

}  // namespace fv
