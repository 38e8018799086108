// Reading vector files: one case a line, "KEY PLAINTEXT CIPHERTEXT" in hex, '#' starts a comment.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.hpp"

#ifndef DES_ALG_TEST_DATA_DIR
#error "DES_ALG_TEST_DATA_DIR must name the test data directory"
#endif

namespace des_test {

// Loads a named file from the test data directory, decoding each case's three hex fields into
// bytes and keeping file order.
struct Vector {
  std::vector<unsigned char> key;
  std::vector<unsigned char> plain;
  std::vector<unsigned char> cipher;
};

inline std::vector<Vector> read_vectors(const std::string& name) {
  const std::string path = std::string(DES_ALG_TEST_DATA_DIR) + "/" + name;
  std::ifstream in(path);
  // Throwing here keeps an unopened file from looking like an empty list of cases.
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    // A comment needs its '#' in the first column.
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::string k, p, c;
    // Fields split on whitespace, and text after the third is ignored.
    fields >> k >> p >> c;
    out.push_back({from_hex(k), from_hex(p), from_hex(c)});
  }
  return out;
}

} // namespace des_test
