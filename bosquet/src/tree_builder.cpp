/*
 * Builds a tree from the leaves of a snapshot. A set too large for one node is divided by a
 * hyperplane whose normal is the difference of two running means, and both halves are built
 * recursively before the split that refers to them is written. Margins of exactly zero, and sets
 * that stay lopsided after several attempts, are divided by random draws instead. The draws come
 * from one generator, so their order is part of what makes a tree repeatable for a given seed.
 */
#include "tree_builder.h"

#include <algorithm>
#include <cmath>

#include "bosquet/distance.h"
#include "bosquet/error.h"

namespace bosquet::internal {
namespace {

constexpr int kSplitAttempts = 4;
constexpr int kTwoMeansIterations = 200;
constexpr double kRetryImbalance = 0.95;
constexpr double kRandomSplitImbalance = 0.99;

void normalize(std::vector<float>& v) {
  float squares = sum_of_squares(v.data(), v.size());
  if (squares > 0.0f) {
    float norm = std::sqrt(squares);
    for (float& x : v) x /= norm;
  }
}

// Moves `mean` (the average of `count` unit vectors) toward the unit vector of `k`.
void pull_toward(std::vector<float>& mean, float count, const LeafNode& k, float k_norm) {
  std::size_t n = std::min(mean.size(), k.vector.size());
  for (std::size_t c = 0; c < n; ++c) mean[c] = (count * mean[c] + k.vector[c] / k_norm) / (count + 1.0f);
}

}  // namespace

const LeafNode& TreeBuilder::leaf(std::uint32_t item) const {
  const LeafNode* found = leaves_.get(item);
  if (!found) throw Error::missing_key(index_, NodeMode::Item, item);
  return *found;
}

NodeId TreeBuilder::write_item_set(const ItemIds& items) {
  std::uint32_t id = ids_.next();
  file_.put(id, encode_item_set(bitmap_of(items)));
  return NodeId::tree(id);
}

bool TreeBuilder::goes_right(const void* normal, std::size_t length, std::uint32_t item) {
  const LeafNode& v = leaf(item);
  float margin = dot_product(normal, v.vector.data(), std::min(length, v.vector.size()));
  if (margin > 0.0f) return true;
  if (margin < 0.0f) return false;
  // A margin of zero ends here, and so does NaN, which fails both comparisons.
  return random_side_is_right();
}

std::pair<ItemIds, ItemIds> TreeBuilder::random_split(const ItemIds& items) {
  ItemIds left, right;
  for (std::uint32_t item : items) (random_side_is_right() ? right : left).push_back(item);
  return {std::move(left), std::move(right)};
}

std::vector<float> TreeBuilder::split_with_two_means(const ItemIds& items) {
  const std::size_t n = items.size();
  std::size_t first = rng_.below(n);
  // Drawing from n - 1 and stepping over `first` gives two distinct positions: with n = 5 and
  // first = 2, a draw of 2 becomes 3. A single item would make this range zero.
  std::size_t second = rng_.below(n - 1);
  if (second >= first) ++second;
  std::vector<float> p = leaf(items[first]).vector.to_vec();
  std::vector<float> q = leaf(items[second]).vector.to_vec();
  normalize(p);
  normalize(q);
  float p_norm = cosine_norm(p.data(), p.size());
  float q_norm = cosine_norm(q.data(), q.size());
  float ic = 1.0f, jc = 1.0f;
  for (int iteration = 0; iteration < kTwoMeansIterations; ++iteration) {
    const LeafNode& k = leaf(items[rng_.below(n)]);
    // The distance is multiplied by the cluster's count, so a larger cluster attracts less and the
    // halves tend to balance: at equal nonzero distances with ic = 3 and jc = 1, the item goes to
    // q.
    float di = ic * cosine_distance(dot_product(p.data(), k.vector.data(), std::min(p.size(), k.vector.size())), p_norm,
                                    k.norm);
    float dj = jc * cosine_distance(dot_product(q.data(), k.vector.data(), std::min(q.size(), k.vector.size())), q_norm,
                                    k.norm);
    float squares = sum_of_squares(k.vector.data(), k.vector.size());
    // A zero vector has no direction to average, and its norm would be a zero divisor.
    if (!(squares > 0.0f)) continue;
    float k_norm = std::sqrt(squares);
    if (di < dj) {
      pull_toward(p, ic, k, k_norm);
      p_norm = cosine_norm(p.data(), p.size());
      ic += 1.0f;
    } else if (dj < di) {
      pull_toward(q, jc, k, k_norm);
      q_norm = cosine_norm(q.data(), q.size());
      jc += 1.0f;
    }
  }
  std::vector<float> normal(p.size());
  // The normal points from q to p, so items on p's side tend to get a positive margin and go
  // right.
  for (std::size_t c = 0; c < normal.size(); ++c) normal[c] = p[c] - (c < q.size() ? q[c] : 0.0f);
  normalize(normal);
  return normal;
}

NodeId TreeBuilder::build_subtree(const ItemIds& items) {
  if (items.size() == 1) return NodeId::of_item(items.front());
  if (items.size() <= leaf_capacity()) return write_item_set(items);

  std::vector<float> normal;
  ItemIds left, right;
  double imbalance = 1.0;
  for (int attempt = 0; attempt < kSplitAttempts; ++attempt) {
    normal = split_with_two_means(items);
    left.clear();
    right.clear();
    for (std::uint32_t item : items) (goes_right(normal.data(), normal.size(), item) ? right : left).push_back(item);
    double ratio =
        static_cast<double>(left.size()) / (static_cast<double>(left.size() + right.size()) + std::ldexp(1.0, -52));
    imbalance = std::max(ratio, 1.0 - ratio);
    if (imbalance < kRetryImbalance) break;
  }
  // Between the two limits the last attempt stands: of 400 items, 388 on one side (0.97) cause
  // retries but are accepted after the fourth, while 398 (0.995) give way to a random split.
  if (imbalance > kRandomSplitImbalance) {
    std::tie(left, right) = random_split(items);
    // The zero normal records that the sides were random; update_split recognises it and draws
    // sides for inserted items as well.
    std::fill(normal.begin(), normal.end(), 0.0f);
  }
  NodeId left_child = build_subtree(left);
  NodeId right_child = build_subtree(right);
  std::uint32_t id = ids_.next();
  file_.put(id, encode_split(left_child, right_child, std::span<const float>(normal)));
  return NodeId::tree(id);
}

}  // namespace bosquet::internal
