// ze_schema_dump: prints the schema document (every message type and
// operation) to stdout, or writes it to the file named by its one argument.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "schema_dump/schema_document.h"

int main(int argc, char** argv) {
  const std::string document = ze::rpc::schema_document();
  if (argc < 2) {
    std::cout << document;
    return std::cout.good() ? 0 : 1;
  }
  // Written beside the target and renamed, so a reader never sees half a file.
  const std::string path = argv[1];
  const std::string partial = path + ".tmp";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << document;
    if (!file.good()) {
      std::cerr << "ze_schema_dump: cannot write " << partial << "\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "ze_schema_dump: cannot rename " << partial << " to " << path << "\n";
    return 1;
  }
  return 0;
}
