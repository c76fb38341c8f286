// Writes the grants source that a revision's generator emits for the current
// host/capabilities/ and host/settings.json.
//   emit <capabilities dir> <settings.json>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "grants_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  nlohmann::json capabilities = nlohmann::json::array();
  for (const auto& f : files) capabilities.push_back(nlohmann::json::parse(std::ifstream(f)));
  std::cout << tools::emit_bridge_grants(capabilities, nlohmann::json::parse(std::ifstream(argv[2])));
}
