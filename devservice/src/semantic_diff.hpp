#pragma once
// Findings about a changed program file, for the reader of a comparison.
#include <optional>
#include <string>
#include <vector>

namespace devservice {

struct SemanticChange {
  std::string description;
  bool dangerous = false;
};

// True for the structured-text sources the analysis understands.
bool is_structured_text(const std::string& path);

// old_text or new_text is absent when the file does not exist on that side.
std::vector<SemanticChange> semantic_diff(const std::string& path, const std::optional<std::string>& old_text,
                                          const std::optional<std::string>& new_text);

}  // namespace devservice
