// The least a search process must do: load the default embedding model (the same ONNX
// Runtime session a search creates) and embed one query; prints nothing. Driven by
// search_startup.sh.
//
//   search_startup_floor <query>
#include <cstdio>
#include <string>
#include <vector>

#include "common/quiet_mode.h"
#include "embed/embedder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: search_startup_floor <query>\n");
    return 2;
  }
  vexdig::QUIET_MODE = true;
  const vexdig::Embedder embedder = vexdig::Embedder::load(vexdig::ModelType::default_model());
  const std::vector<std::string> texts = {argv[1]};
  return embedder.embed_batch(texts).size() == 1 ? 0 : 1;
}
