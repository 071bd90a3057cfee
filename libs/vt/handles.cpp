/*
 * Stores the parts of a cell too large to keep in it, namely strings of joined code points,
 * underline colour with link, and link targets, and hands out small numbers for them. Slots are
 * not released one by one: sweep asks marker_ to mark what is still in use and rebuilds the free
 * lists from the rest, which later requests reuse first. live_guess_ rises with each slot handed
 * out and is corrected by a sweep, which also sets the next threshold in sweep_at_.
 */
#include "vt/handles.h"

namespace vt {

uint32_t Handles::new_cluster() {
  ++live_guess_;
  if (!free_clusters_.empty()) {
    uint32_t i = free_clusters_.back();
    free_clusters_.pop_back();
    clusters_[i].clear();
    return i;
  }
  clusters_.emplace_back();
  cluster_mark_.push_back(0);
  return uint32_t(clusters_.size() - 1);
}

// The first joined code point moves the cell's own character into a new cluster: 'e' plus U+0301
// becomes a two-element string, and content its index with cluster_bit. At max_cluster_ it returns
// false and changes nothing.
bool Handles::append(char32_t& content, char32_t cp) {
  if (!(content & Cell::cluster_bit)) {
    uint32_t i = new_cluster();
    clusters_[i].push_back(content);
    clusters_[i].push_back(cp);
    content = i | Cell::cluster_bit;
    return true;
  }
  std::u32string& s = clusters_[content & ~Cell::cluster_bit];
  if (s.size() >= max_cluster_) return false;
  s.push_back(cp);
  return true;
}

char32_t Handles::copy(char32_t content) {
  if (!(content & Cell::cluster_bit)) return content;
  // Taken before the source is indexed, since growing clusters_ can move its elements.
  uint32_t i = new_cluster();
  clusters_[i] = clusters_[content & ~Cell::cluster_bit];
  return i | Cell::cluster_bit;
}

uint16_t Handles::extra(Colour underline, uint32_t link) {
  if (underline.is_default() && link == 0) return 0;
  uint64_t key = uint64_t(underline.bits()) << 32 | link;
  if (auto it = extra_index_.find(key); it != extra_index_.end()) return it->second;
  if (free_extras_.empty() && extras_.size() > 0xFFFF) {
    // 65535 distinct live styles. The oldest history gives its rare parts up
    // first, so what is written now (on the screen) always keeps its link.
    // Each round frees a good share of the table, so sweeps stay rare. Only
    // when nothing is left to give up are the new rare parts dropped; then,
    // as a sweep walks every live cell, one comes only after kFullSweepGap
    // requests, counting those the last one made room for.
    if (full_wait_ > 0) {
      --full_wait_;
      return 0;
    }
    sweep();
    while (free_extras_.size() < kFullSweepGap && shedder_ && shedder_()) sweep();
    if (free_extras_.empty()) return 0;
  }
  ++live_guess_;
  uint16_t e;
  if (!free_extras_.empty()) {
    e = free_extras_.back();
    free_extras_.pop_back();
  } else {
    extras_.emplace_back();
    extra_mark_.resize(extras_.size());
    e = uint16_t(extras_.size() - 1);
  }
  extras_[e] = Extra{underline, link};
  extra_index_.emplace(key, e);
  return e;
}

uint32_t Handles::new_link(std::string_view id, std::string_view uri) {
  if (!id.empty()) {
    // The NUL keeps id "ab" with "c" apart from "a" with "bc". Links without an id are never
    // shared.
    key_.assign(id).push_back('\0');
    key_.append(uri);
    if (auto it = link_index_.find(key_); it != link_index_.end()) return it->second;
  }
  ++live_guess_;
  uint32_t n;
  if (!free_links_.empty()) {
    n = free_links_.back();
    free_links_.pop_back();
  } else {
    links_.emplace_back();
    link_used_.push_back(0);
    link_mark_.push_back(0);
    // Link numbers start at 1, because 0 means no link.
    n = uint32_t(links_.size());
  }
  links_[n - 1].id.assign(id);
  links_[n - 1].uri.assign(uri);
  link_used_[n - 1] = 1;
  if (!id.empty()) link_index_.emplace(key_, n);
  return n;
}

void Handles::sweep() {
  std::fill(cluster_mark_.begin(), cluster_mark_.end(), 0);
  extra_mark_.assign(extras_.size(), 0);
  std::fill(link_mark_.begin(), link_mark_.end(), 0);
  if (marker_) marker_(*this);

  size_t live = 0;
  free_clusters_.clear();
  for (uint32_t i = 0; i < clusters_.size(); ++i) {
    if (cluster_mark_[i])
      ++live;
    else
      free_clusters_.push_back(i);
  }
  free_links_.clear();
  for (uint32_t i = 0; i < links_.size(); ++i) {
    if (link_mark_[i]) {
      ++live;
    } else {
      // A slot freed earlier still holds its old text. Without link_used_, it could erase the
      // index entry of a live link with the same id and URI.
      if (link_used_[i] && !links_[i].id.empty()) {
        key_.assign(links_[i].id).push_back('\0');
        key_.append(links_[i].uri);
        link_index_.erase(key_);
      }
      link_used_[i] = 0;
      free_links_.push_back(i + 1);
    }
  }
  free_extras_.clear();
  for (uint32_t e = 1; e < extras_.size(); ++e) {
    if (extra_mark_[e]) {
      ++live;
      continue;
    }
    const Extra& x = extras_[e];
    if (!(x.underline.is_default() && x.link == 0))
      extra_index_.erase(uint64_t(x.underline.bits()) << 32 | x.link);
    extras_[e] = Extra{};
    free_extras_.push_back(uint16_t(e));
  }
  live_guess_ = live;
  // 3000 live entries give 6000, while 100 give the floor of 4096.
  sweep_at_ = std::max<size_t>(4096, live * 2);
  const bool full = extras_.size() > 0xFFFF && free_extras_.size() < kFullSweepGap;
  full_wait_ = full ? kFullSweepGap - free_extras_.size() : 0;
}

void Handles::clear() {
  clusters_.clear();
  free_clusters_.clear();
  cluster_mark_.clear();
  // Entry 0 must exist, as it stands for no extra style.
  extras_.assign(1, Extra{});
  free_extras_.clear();
  extra_mark_.clear();
  extra_index_.clear();
  links_.clear();
  link_used_.clear();
  free_links_.clear();
  link_mark_.clear();
  link_index_.clear();
  live_guess_ = 0;
  sweep_at_ = 4096;
  full_wait_ = 0;
}

}  // namespace vt
