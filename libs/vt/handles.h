#pragma once
// The tables behind cell handles: grapheme clusters, rare style parts
// (underline colour and hyperlink) and hyperlinks.
//
// Cells refer to entries by index and never release them one by one; instead
// the owner sweeps now and then (mark from every live cell, free the rest), so
// writing a cell costs no bookkeeping. Freed entries keep their storage for
// reuse, so steady output allocates nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vt/cell.h"
#include "vt/terminal.h"

namespace vt {

class Handles {
 public:
  static constexpr size_t kMaxCluster = 64;  // the default bound of one cluster
  // Code points one cluster keeps at most; later ones are dropped.
  void set_max_cluster(size_t n) { max_cluster_ = n < 2 ? 2 : n; }

  // Marks every handle still in use by calling mark_cell / mark_extra / mark_link.
  using Marker = std::function<void(Handles&)>;
  void set_marker(Marker marker) { marker_ = std::move(marker); }
  // Called when every extra is live: lets go of the extras of some cells the
  // person sees least (old history), false when there are none left to drop.
  using Shedder = std::function<bool()>;
  void set_shedder(Shedder shedder) { shedder_ = std::move(shedder); }

  // --- clusters: cell content with Cell::cluster_bit ---
  // Adds `cp` to the cell content `content` (a code point or a cluster);
  // false when the cluster is already full.
  bool append(char32_t& content, char32_t cp);
  std::u32string_view cluster(char32_t content) const {
    return clusters_[content & ~Cell::cluster_bit];
  }
  // A separate copy of a cluster, for a cell that repeats another.
  char32_t copy(char32_t content);

  // --- extras: Cell::extra ---
  uint16_t extra(Colour underline, uint32_t link);  // 0 when both are unset
  Colour extra_underline(uint16_t e) const { return extras_[e].underline; }
  uint32_t extra_link(uint16_t e) const { return extras_[e].link; }

  // --- hyperlinks, numbered from 1 ---
  uint32_t new_link(std::string_view id, std::string_view uri);
  const Hyperlink* link(uint32_t n) const {
    return n && n <= links_.size() && link_used_[n - 1] ? &links_[n - 1] : nullptr;
  }

  // --- sweeping ---
  void mark_cell(const Cell& c) {
    if (c.is_cluster()) cluster_mark_[c.content & ~Cell::cluster_bit] = 1;
    if (c.extra) mark_extra(c.extra);
  }
  void mark_extra(uint16_t e) {
    if (e && !extra_mark_[e]) {
      extra_mark_[e] = 1;
      mark_link(extras_[e].link);
    }
  }
  void mark_link(uint32_t n) {
    if (n && n <= links_.size()) link_mark_[n - 1] = 1;
  }
  // Runs a sweep when the tables grew well past their last live size.
  void maybe_sweep() {
    if (live_guess_ > sweep_at_) sweep();
  }
  void sweep();
  void clear();

 private:
  struct Extra {
    Colour underline;
    uint32_t link = 0;
  };
  uint32_t new_cluster();

  Marker marker_;
  Shedder shedder_;
  size_t max_cluster_ = kMaxCluster;
  std::vector<std::u32string> clusters_;
  std::vector<uint32_t> free_clusters_;
  std::vector<uint8_t> cluster_mark_;

  std::vector<Extra> extras_{Extra{}};  // entry 0: no extra
  std::vector<uint16_t> free_extras_;
  std::vector<uint8_t> extra_mark_;
  std::unordered_map<uint64_t, uint16_t> extra_index_;

  std::vector<Hyperlink> links_;
  std::vector<uint8_t> link_used_;
  std::vector<uint32_t> free_links_;
  std::vector<uint8_t> link_mark_;
  std::unordered_map<std::string, uint32_t> link_index_;  // id NUL uri -> number
  std::string key_;

  size_t live_guess_ = 0;  // entries handed out since the last sweep, plus those it kept
  size_t sweep_at_ = 4096;
  static constexpr size_t kFullSweepGap = 4096;
  size_t full_wait_ = 0;  // requests refused before the full extras table is swept again
};

}  // namespace vt
