/*
 * Assembles GGUF bytes in memory and can save them to disk. The Writer appends metadata to a
 * growing head as calls arrive but only remembers the tensors, because their table must follow all
 * the metadata; bytes() then joins the two, fills in the counts and adds zeroed tensor data. The
 * helpers at the end use it to build a small speech model with a known vocabulary.
 */
#pragma once
// Builds small GGUF files for tests, fuzz seeds and benchmarks.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace gguf_fixture {

class Writer {
 public:
  // The two zeros hold the places of the tensor count at byte 8 and the entry count at byte 16,
  // which bytes() overwrites in its copy.
  explicit Writer(std::uint32_t version = 3) { raw("GGUF", 4); u32(version); u64(0); u64(0); }

  Writer& text(std::string_view key, std::string_view value) {
    entry(key, 8);
    str(value);
    return *this;
  }
  Writer& number(std::string_view key, std::uint32_t value) {
    entry(key, 4);
    u32(value);
    return *this;
  }
  Writer& texts(std::string_view key, const std::vector<std::string>& values) {
    // An array entry is type 9, then the element type (8 for strings), the element count and the
    // elements themselves.
    entry(key, 9);
    u32(8);
    u64(values.size());
    for (const auto& v : values) str(v);
    return *this;
  }
  Writer& floats(std::string_view key, const std::vector<float>& values) {
    entry(key, 9);
    u32(6);
    u64(values.size());
    for (float f : values) raw(&f, 4);
    return *this;
  }
  // One f32 tensor of `n` elements, laid after the ones before it.
  Writer& tensor(std::string_view name, std::uint64_t n) {
    tensors_.push_back({std::string(name), n});
    return *this;
  }

  // Works on a copy of the head, so it can be called repeatedly and more entries can be added in
  // between.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out = head_;
    auto put = [&](const void* p, std::size_t n) {
      auto* b = static_cast<const std::uint8_t*>(p);
      out.insert(out.end(), b, b + n);
    };
    std::uint64_t offset = 0;
    for (const auto& t : tensors_) {
      std::uint64_t len = t.name.size();
      put(&len, 8);
      put(t.name.data(), t.name.size());
      std::uint32_t dims = 1, type = 0;
      put(&dims, 4);
      put(&t.n, 8);
      put(&type, 4);
      put(&offset, 8);
      // Rounds each tensor's size up to a multiple of 32, so the next one starts aligned: 3
      // elements take 12 bytes and advance the offset by 32, while 64 elements take 256 and need
      // no padding.
      offset += (t.n * 4 + 31) / 32 * 32;
    }
    std::uint64_t tc = tensors_.size();
    std::memcpy(out.data() + 8, &tc, 8);
    std::memcpy(out.data() + 16, &kv_, 8);
    if (!tensors_.empty()) {
      // Pads the end of the table to a multiple of 32, where the data section begins. Offsets in
      // the table count from there, not from the start of the file.
      out.resize((out.size() + 31) / 32 * 32, 0);
      out.resize(out.size() + offset, 0);
    }
    return out;
  }

  void save(const std::filesystem::path& path) const {
    auto b = bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  struct T {
    std::string name;
    std::uint64_t n;
  };
  void raw(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    head_.insert(head_.end(), b, b + n);
  }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void u64(std::uint64_t v) { raw(&v, 8); }
  void str(std::string_view s) { u64(s.size()); raw(s.data(), s.size()); }
  // Every metadata entry passes through here, which keeps kv_ equal to the number of entries
  // written.
  void entry(std::string_view key, std::uint32_t type) { str(key); u32(type); ++kv_; }

  std::vector<std::uint8_t> head_;
  std::uint64_t kv_ = 0;
  std::vector<T> tensors_;
};

// The words the test speech model knows.
inline std::vector<std::string> test_vocabulary() {
  std::vector<std::string> v;
  for (const char* w : {"open", "the", "door", "please", "close", "window", "hello", "world", "stop",
                        "go", "red", "blue", "green", "one", "two", "three"})
    v.push_back(std::string("\u2581") + w);  // the word-start mark, then the word
  // The last three are not whole words: one lacks the mark and has brackets, one lacks the mark,
  // and one is the mark alone.
  v.push_back("<unk>");
  v.push_back("ing");
  v.push_back("\u2581");
  return v;
}

// A small model file of the given architecture with the test vocabulary.
inline Writer speech_model(std::string_view architecture = "cohere_v2") {
  // The stated alignment of 32 has to agree with the rounding built into bytes().
  Writer w;
  w.text("general.architecture", architecture)
      .text("general.name", "test speech model")
      .number("general.alignment", 32)
      .texts("tokenizer.ggml.tokens", test_vocabulary())
      .floats("tokenizer.ggml.scores", std::vector<float>(test_vocabulary().size(), 0.0f))
      .tensor("encoder.conv.weight", 64)
      .tensor("decoder.out.weight", 16);
  return w;
}

}  // namespace gguf_fixture
