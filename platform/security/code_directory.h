#pragma once
// The signed form of a program, shared by signing and checking (internal).
//
// Signature file `<program>.codesig`, one JSON object:
//   {"certificates": [<leaf certificate, base64>, …], "identifier": "<id>",
//    "signature": <Ed25519 signature of the code directory, base64>}
// Certificate: the text "ombrel code signing certificate 1\nsubject <name>\n
// key <base64 Ed25519 public key>\n".
// Code directory: "ombrel code directory 1\nidentifier <id>\ndigest <hex>\n",
// the digest being BLAKE2b-256 of the program file; the cdhash is BLAKE2b-160
// of the code directory.
#include <optional>
#include <string>
#include <string_view>

namespace security::detail {

inline constexpr std::string_view kSignatureSuffix = ".codesig";

std::string code_directory(std::string_view identifier, std::string_view file_digest);
std::string cdhash_of(std::string_view code_directory);

std::string make_certificate(std::string_view subject, std::string_view public_key);
// The Ed25519 public key a certificate holds, or nullopt when it is not one.
std::optional<std::string> certificate_key(std::string_view certificate);

}  // namespace security::detail
