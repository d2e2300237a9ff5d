#include "bosquet/reader.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"
#include "bosquet/writer.h"
#include "lmdb_reads.h"
#include "test_index.h"

namespace bosquet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::put_and_build;
using testing::random_vectors;
using testing::TestIndex;

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

// Exact search: every item by distance, ties by id.
std::vector<Neighbour> brute_force(const std::vector<std::vector<float>>& vectors, const std::vector<float>& query) {
  std::vector<Neighbour> all;
  float query_norm = cosine_norm(query.data(), query.size());
  for (std::uint32_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    all.push_back({i, cosine_distance(dot_product(query.data(), v.data(), v.size()), query_norm,
                                      cosine_norm(v.data(), v.size()))});
  }
  std::sort(all.begin(), all.end(), [](const Neighbour& a, const Neighbour& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.item < b.item;
  });
  return all;
}

template <typename Body>
Error thrown(Body&& body) {
  try {
    body();
  } catch (const Error& e) {
    return e;
  }
  return Error(ErrorKind::Io, "no error");
}

// The state of the copies of the reader's commit once they are no longer being made, waiting
// at most a minute.
Reader::Copies settled_copies(const Reader& reader) {
  for (int waited_ms = 0; reader.copies() == Reader::Copies::Making && waited_ms < 60'000; ++waited_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return reader.copies();
}

// Calls `ask(txn, reader)` for the first query of the stored commit in a freshly opened
// environment, for its second (which starts the copies) and once the copies are made, all
// with one reader; then with a new reader.
template <typename Ask>
void ask_on_each_path(TestIndex& index, const Ask& ask) {
  index.reopen();
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  const Reader kept = Reader::open(txn, 0, index.db);
  for (int asked = 0; asked < 4; ++asked) {
    SCOPED_TRACE(asked);
    if (asked == 2) {
      ASSERT_EQ(settled_copies(kept), Reader::Copies::Made);
    }
    if (asked == 3) {
      ask(txn, Reader::open(txn, 0, index.db));
    } else {
      ask(txn, kept);
    }
  }
}

TEST(ReaderQuery, EqualsBruteForceWhenTheBudgetCoversEveryItem) {
  auto vectors = random_vectors(600, 8, 17);
  for (std::size_t i = 0; i < 100; ++i) vectors[500 + i] = vectors[i];  // ties, broken by id
  TestIndex index;
  put_and_build(index, 8, vectors, 5);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  Reader reader = Reader::open(txn, 0, index.db);
  for (const auto& query : random_vectors(20, 8, 18)) {
    auto expected = brute_force(vectors, query);
    EXPECT_EQ(reader.query_nearest(txn, query, vectors.size()), expected);
    // A smaller count whose budget still covers every item gives the head of that list.
    expected.resize(40);
    EXPECT_EQ(reader.query_nearest(txn, query, 40), expected);
  }
}

// The first query of a commit reads what it meets from the transaction, and so do later ones
// until the copies the second starts are made; from then on later ones, of a kept reader or
// of a reader per query, use the copies the commit's readers share. All answer alike, whether
// they score few or many candidates, with dense or widely spaced ids.
TEST(ReaderQuery, FirstAndLaterQueriesOfACommitAnswerAlike) {
  const auto vectors = random_vectors(3000, 8, 41);
  const auto queries = random_vectors(5, 8, 42);
  const std::vector<std::size_t> counts = {3, 10, 40, 200, vectors.size(), 3};
  for (std::uint32_t spacing : {1u, 7919u}) {
    SCOPED_TRACE(spacing);
    TestIndex index;
    {
      lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
      Writer writer(index.db, 0, 8);
      for (std::uint32_t i = 0; i < vectors.size(); ++i) writer.put_item(txn, i * spacing, vectors[i]);
      Rng rng(9);
      writer.build(txn, rng);
      txn.commit();
    }
    // Each the only query of a freshly opened environment.
    std::vector<std::vector<std::vector<Neighbour>>> first(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
      for (std::size_t count : counts) {
        index.reopen();
        lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
        first[q].push_back(Reader::open(txn, 0, index.db).query_nearest(txn, queries[q], count));
      }
    }
    lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
    Reader kept = Reader::open(txn, 0, index.db);
    EXPECT_EQ(kept.copies(), Reader::Copies::None);
    for (bool made : {false, true}) {
      SCOPED_TRACE(made);
      if (made) {
        ASSERT_EQ(settled_copies(kept), Reader::Copies::Made);
      }
      for (std::size_t q = 0; q < queries.size(); ++q) {
        const auto& query = queries[q];
        for (std::size_t c = 0; c < counts.size(); ++c) {
          SCOPED_TRACE(counts[c]);
          EXPECT_EQ(kept.query_nearest(txn, query, counts[c]), first[q][c]);
          EXPECT_EQ(Reader::open(txn, 0, index.db).query_nearest(txn, query, counts[c]), first[q][c]);
        }
        std::vector<Neighbour> expected = brute_force(vectors, query);
        for (Neighbour& n : expected) n.item *= spacing;
        EXPECT_EQ(kept.query_nearest(txn, query, vectors.size()), expected);
      }
    }
  }
}

// The first query of a commit reads each tree node its descent takes and the leaf of each
// candidate those nodes hold, once, by its key, and answers with the nearest of those
// candidates: no walk over the stored nodes or leaves, however many candidates the budget
// reaches.
TEST(ReaderQuery, FirstQueryReadsOnlyTheLeavesItsBudgetReaches) {
  const auto vectors = random_vectors(3000, 8, 71);
  const auto queries = random_vectors(3, 8, 72);
  TestIndex index;
  put_and_build(index, 8, vectors, 5);
  bool some_left_out = false;
  for (const auto& query : queries) {
    for (std::size_t count : {1, 10, 40, 3000}) {
      SCOPED_TRACE(count);
      index.reopen();
      lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
      const Reader reader = Reader::open(txn, 0, index.db);
      std::vector<Neighbour> found;
      std::vector<std::uint32_t> reached, leaves_read;
      std::size_t walked = 0;
      {
        const testing::ReadLog log;
        found = reader.query_nearest(txn, query, count);
        for (const testing::Read& read : log.reads()) {
          walked += read.by_cursor;
          const IndexKey key = decode_key(read.key);
          if (key.mode == NodeMode::Item) {
            leaves_read.push_back(key.item);
            continue;
          }
          ASSERT_EQ(key.mode, NodeMode::Tree);
          const Node node = decode_node(read.value);
          if (const auto* set = std::get_if<ItemSetNode>(&node)) {
            for (std::uint32_t item : bitmap_ids(set->items)) reached.push_back(item);
          } else if (const auto* split = std::get_if<SplitNode>(&node)) {
            for (NodeId child : {split->left, split->right}) {
              if (child.mode == NodeMode::Item) reached.push_back(child.item);
            }
          }
        }
      }
      std::sort(reached.begin(), reached.end());
      reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
      EXPECT_EQ(walked, 0u);
      EXPECT_EQ(leaves_read, reached);
      some_left_out = some_left_out || reached.size() < vectors.size() / 4;

      std::vector<Neighbour> nearest_reached;
      for (const Neighbour& n : brute_force(vectors, query)) {
        if (std::binary_search(reached.begin(), reached.end(), n.item)) nearest_reached.push_back(n);
      }
      nearest_reached.resize(std::min(count, nearest_reached.size()));
      EXPECT_EQ(found, nearest_reached);
    }
  }
  // Budgets that leave most leaves unread were among those asked.
  EXPECT_TRUE(some_left_out);
}

// The copies keep the leaves in 8-bit codes and score exactly only the rows whose bounds they
// cannot rule out: rows whose copies are alike rank as their stored leaves rank, at tiny and
// huge magnitudes and beside zero vectors, for few candidates and for every row, with
// dimensions short of, filling and passing whole stretches of 16.
TEST(ReaderQuery, CopiedLeavesRankRowsTheirShortCopiesCannotTellApart) {
  for (std::size_t dimensions : {7, 16, 37}) {
    SCOPED_TRACE(dimensions);
    const auto directions = random_vectors(12, dimensions, 61);
    const auto noise = random_vectors(4000, dimensions, 62);
    const float scales[] = {1, 1e-3f, 1e12f, 1e-20f, 1e18f};
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < noise.size(); ++i) {
      // Far below what the codes tell apart (1/127 of the largest component).
      std::vector<float> v = directions[i % directions.size()];
      for (std::size_t k = 0; k < dimensions; ++k) v[k] = (v[k] + noise[i][k] * 1e-4f) * scales[i % 5];
      if (i % 397 == 0) v.assign(dimensions, 0.0f);
      vectors.push_back(v);
    }
    TestIndex index;
    put_and_build(index, dimensions, vectors, 3);
    std::vector<std::vector<float>> queries;
    for (std::size_t q = 0; q < 3; ++q) {
      std::vector<float> query = directions[q];
      for (std::size_t k = 0; k < dimensions; ++k) query[k] = (query[k] + noise[q][k] * 3e-5f) * scales[q];
      queries.push_back(query);
    }
    const std::vector<std::size_t> counts = {1, 10, 60, 900, vectors.size()};
    // A reader of a write transaction reads every leaf it scores from the store.
    std::vector<std::vector<std::vector<Neighbour>>> expected(queries.size());
    {
      lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
      const Reader reader = Reader::open(txn, 0, index.db);
      for (std::size_t q = 0; q < queries.size(); ++q) {
        for (std::size_t count : counts) expected[q].push_back(reader.query_nearest(txn, queries[q], count));
        EXPECT_EQ(expected[q].back(), brute_force(vectors, queries[q]));
      }
    }
    ask_on_each_path(index, [&](const lmdb::Txn& txn, const Reader& reader) {
      for (std::size_t q = 0; q < queries.size(); ++q) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
          SCOPED_TRACE(counts[c]);
          EXPECT_EQ(reader.query_nearest(txn, queries[q], counts[c]), expected[q][c]);
        }
      }
    });
  }
}

// Closing the environment while a commit's copies are being made, or a newer commit's query
// replacing them, stops their thread before the environment goes; the newer commit's copies
// are made.
TEST(ReaderQuery, CopiesBeingMadeEndWithTheirCommit) {
  const auto vectors = random_vectors(20000, 16, 51);
  const std::vector<float> query(16, 0.5f);
  TestIndex index;
  put_and_build(index, 16, vectors, 3);
  const std::vector<Neighbour> expected = brute_force(vectors, query);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
      const Reader reader = Reader::open(txn, 0, index.db);
      for (int asked = 0; asked < 2; ++asked) EXPECT_EQ(reader.query_nearest(txn, query, vectors.size()), expected);
      EXPECT_NE(reader.copies(), Reader::Copies::None);
    }
    index.reopen();
  }
  // The environment lets go of an earlier commit's copies being made when a query of a newer
  // commit replaces them.
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  for (int asked = 0; asked < 2; ++asked) {
    (void)Reader::open(txn, 0, index.db).query_nearest(txn, query, 3);
  }
  txn.abort();
  put_and_build(index, 16, vectors, 4);
  txn = lmdb::Txn::begin_read(index.env);
  const Reader reader = Reader::open(txn, 0, index.db);
  for (int asked = 0; asked < 2; ++asked) EXPECT_EQ(reader.query_nearest(txn, query, vectors.size()), expected);
  ASSERT_EQ(settled_copies(reader), Reader::Copies::Made);
  EXPECT_EQ(reader.query_nearest(txn, query, vectors.size()), expected);
}

TEST(ReaderQuery, FewCandidatesCarryTheirExactDistances) {
  auto vectors = random_vectors(5000, 4, 23);
  TestIndex index;
  put_and_build(index, 4, vectors, 5);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  Reader reader = Reader::open(txn, 0, index.db);
  for (const auto& query : random_vectors(20, 4, 24)) {
    auto exact = brute_force(vectors, query);
    std::vector<float> distance_of(vectors.size());
    for (const Neighbour& n : exact) distance_of[n.item] = n.distance;
    auto found = reader.query_nearest(txn, query, 5);
    ASSERT_EQ(found.size(), 5u);
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].distance, distance_of[found[i].item]);
      if (i > 0) {
        EXPECT_LE(found[i - 1].distance, found[i].distance);
      }
    }
  }
}

TEST(ReaderQuery, CountZeroAndEmptyIndexGiveNothing) {
  TestIndex index;
  put_and_build(index, 4, random_vectors(100, 4, 1), 2);
  TestIndex empty;
  put_and_build(empty, 4, {}, 2);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(Reader::open(txn, 0, index.db).query_nearest(txn, std::vector<float>{1, 0, 0, 0}, 0), IsEmpty());
  lmdb::Txn empty_txn = lmdb::Txn::begin_read(empty.env);
  EXPECT_THAT(Reader::open(empty_txn, 0, empty.db).query_nearest(empty_txn, std::vector<float>{1, 0, 0, 0}, 10),
              IsEmpty());
}

TEST(ReaderQuery, CountAboveTheItemsGivesEveryItem) {
  TestIndex index;
  put_and_build(index, 4, random_vectors(3, 4, 1), 2);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_EQ(Reader::open(txn, 0, index.db).query_nearest(txn, std::vector<float>{1, 2, 3, 4}, 10).size(), 3u);
}

TEST(ReaderQuery, EqualDistancesComeByAscendingId) {
  TestIndex index;
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 2);
    writer.put_item(txn, 5, std::vector<float>{2, 0});
    writer.put_item(txn, 3, std::vector<float>{3, 0});
    Rng rng(1);
    writer.build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  Reader reader = Reader::open(txn, 0, index.db);
  EXPECT_THAT(reader.query_nearest(txn, std::vector<float>{1, 0}, 10),
              ElementsAre(Neighbour{3, 0.0f}, Neighbour{5, 0.0f}));
}

TEST(ReaderQuery, ZeroQueryGivesTheFirstIdsAtDistanceZero) {
  TestIndex index;
  put_and_build(index, 4, random_vectors(50, 4, 3), 2);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(Reader::open(txn, 0, index.db).query_nearest(txn, std::vector<float>(4, 0.0f), 3),
              ElementsAre(Neighbour{0, 0.0f}, Neighbour{1, 0.0f}, Neighbour{2, 0.0f}));
}

TEST(ReaderQuery, WrongQueryLengthFails) {
  TestIndex index;
  put_and_build(index, 4, random_vectors(50, 4, 3), 2);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  Reader reader = Reader::open(txn, 0, index.db);
  Error e = thrown([&] { (void)reader.query_nearest(txn, std::vector<float>{1, 2, 3}, 3); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidVecDimension);
  EXPECT_STREQ(e.what(), "Invalid vector dimensions. Got 3 but expected 4");
}

TEST(ReaderOpen, RefusesUnbuiltChangedOrForeignIndexes) {
  TestIndex index;
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Error missing = thrown([&] { (void)Reader::open(txn, 0, index.db); });
  EXPECT_EQ(missing.kind(), ErrorKind::MissingMetadata);
  EXPECT_STREQ(missing.what(),
               "Metadata are missing on index 0, You must build your database before attempting to read it");

  Writer writer(index.db, 0, 2);
  writer.put_item(txn, 1, std::vector<float>{1, 1});
  Rng rng(1);
  writer.build(txn, rng);
  (void)Reader::open(txn, 0, index.db);
  writer.put_item(txn, 2, std::vector<float>{1, 0});
  Error changed = thrown([&] { (void)Reader::open(txn, 0, index.db); });
  EXPECT_EQ(changed.kind(), ErrorKind::NeedBuild);
  EXPECT_STREQ(changed.what(), "The trees have not been built after an update on index 0");

  writer.build(txn, rng);
  std::vector<std::uint32_t> roots = {0};
  txn.put(index.db, key_bytes(encode_key({0, NodeMode::Metadata, 0})),
          encode_metadata(2, Bitmap(), roots, "euclidean"));
  Error foreign = thrown([&] { (void)Reader::open(txn, 0, index.db); });
  EXPECT_EQ(foreign.kind(), ErrorKind::UnmatchingDistance);
  EXPECT_STREQ(foreign.what(), "Invalid distance provided. Got cosine but expected euclidean");
}

TEST(ReaderQuery, MissingTreeNodeIsReported) {
  TestIndex index;
  put_and_build(index, 2, random_vectors(40, 2, 3), 2);
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  std::vector<std::uint32_t> roots = {12345};
  txn.put(index.db, key_bytes(encode_key({0, NodeMode::Metadata, 0})),
          encode_metadata(2, Reader::open(txn, 0, index.db).items(), roots, "cosine"));
  Reader reader = Reader::open(txn, 0, index.db);
  Error e = thrown([&] { (void)reader.query_nearest(txn, std::vector<float>{1, 0}, 1); });
  EXPECT_EQ(e.kind(), ErrorKind::MissingKey);
  EXPECT_STREQ(e.what(), "Internal error: Tree(12345) is missing in index `0`");
}

TEST(ReaderQuery, MissingItemIsReportedWhetherCandidatesAreFewOrMany) {
  for (std::size_t count : {1, 5000}) {
    SCOPED_TRACE(count);
    TestIndex index;
    put_and_build(index, 4, random_vectors(5000, 4, 3), 2);
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    std::vector<float> query = {1, 0.5f, 0.25f, 0};
    std::uint32_t victim = Reader::open(txn, 0, index.db).query_nearest(txn, query, 1).front().item;
    ASSERT_TRUE(txn.del(index.db, key_bytes(encode_key({0, NodeMode::Item, victim}))));
    auto fails = [&](const lmdb::Txn& asked_txn, const Reader& reader) {
      Error e = thrown([&] { (void)reader.query_nearest(asked_txn, query, count); });
      EXPECT_EQ(e.kind(), ErrorKind::MissingKey);
      EXPECT_EQ(e.what(), fmt::format("Internal error: Item({}) is missing in index `0`", victim));
    };
    // A reader of a write transaction reads the leaves it meets on every query.
    Reader reader = Reader::open(txn, 0, index.db);
    for (bool first : {true, false}) {
      SCOPED_TRACE(first);
      fails(txn, reader);
    }
    EXPECT_EQ(reader.copies(), Reader::Copies::None);
    txn.commit();
    ask_on_each_path(index, fails);
  }
}

// A damaged leaf fails the query that scores it, and only that one: a query whose
// candidates do not include it answers, however many leaves it reads.
TEST(ReaderQuery, DamagedLeafFailsOnlyTheQueriesThatScoreIt) {
  for (std::size_t count : {1, 5000}) {
    SCOPED_TRACE(count);
    TestIndex index;
    const auto vectors = random_vectors(5000, 4, 3);
    put_and_build(index, 4, vectors, 2);
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    const std::vector<float> query = {1, 0.5f, 0.25f, 0};
    const std::uint32_t victim = Reader::open(txn, 0, index.db).query_nearest(txn, query, 1).front().item;
    ByteBuffer damaged = encode_leaf(vectors[victim]);
    damaged.resize(damaged.size() + 2);
    txn.put(index.db, key_bytes(encode_key({0, NodeMode::Item, victim})), damaged);
    Reader reader = Reader::open(txn, 0, index.db);
    const std::vector<float> opposite = {-1, -0.5f, -0.25f, 0};
    EXPECT_EQ(reader.query_nearest(txn, opposite, 1).size(), 1u);
    auto fails = [&](const lmdb::Txn& asked_txn, const Reader& asked) {
      Error e = thrown([&] { (void)asked.query_nearest(asked_txn, query, count); });
      EXPECT_EQ(e.kind(), ErrorKind::Lmdb);
      EXPECT_THAT(e.what(), ::testing::HasSubstr("2 too many bytes"));
    };
    // A reader of a write transaction reads the leaves it meets on every query, a fresh one
    // as the kept one.
    fails(txn, Reader::open(txn, 0, index.db));
    fails(txn, reader);
    EXPECT_EQ(reader.query_nearest(txn, opposite, 1).size(), 1u);
    txn.commit();
    ask_on_each_path(index, [&](const lmdb::Txn& asked_txn, const Reader& asked) {
      if (asked.copies() == Reader::Copies::Made) {
        EXPECT_EQ(asked.query_nearest(asked_txn, opposite, 1).size(), 1u);
      }
      fails(asked_txn, asked);
    });
  }
}

// Readers of one commit share the copy of its leaves; a later commit's readers see their
// own leaves while a reader of the earlier commit still answers from the earlier ones.
TEST(ReaderQuery, ReadersOfEachCommitScoreThatCommitsLeaves) {
  const auto before = random_vectors(800, 4, 5);
  const auto after = random_vectors(800, 4, 6);
  TestIndex index;
  put_and_build(index, 4, before, 2);
  const std::vector<float> query = {0.5f, -1, 0.25f, 1};
  lmdb::Txn earlier = lmdb::Txn::begin_read(index.env);
  const Reader kept = Reader::open(earlier, 0, index.db);
  EXPECT_EQ(kept.query_nearest(earlier, query, before.size()), brute_force(before, query));

  put_and_build(index, 4, after, 2);
  // On a thread of its own: a thread holds one read transaction at a time.
  std::vector<Neighbour> all, few;
  std::thread([&] {
    lmdb::Txn later = lmdb::Txn::begin_read(index.env);
    all = Reader::open(later, 0, index.db).query_nearest(later, query, after.size());
    few = Reader::open(later, 0, index.db).query_nearest(later, query, 3);
  }).join();
  const auto exact = brute_force(after, query);
  EXPECT_EQ(all, exact);
  // Few candidates: each carries its distance in the later commit.
  for (const Neighbour& found : few) {
    auto same = std::find_if(exact.begin(), exact.end(), [&](const Neighbour& n) { return n.item == found.item; });
    ASSERT_NE(same, exact.end());
    EXPECT_EQ(found.distance, same->distance);
  }
  // The kept reader's second query starts copies whose transaction sees the later commit: they
  // are abandoned, and its queries go on reading the earlier commit's leaves.
  EXPECT_EQ(kept.query_nearest(earlier, query, before.size()), brute_force(before, query));
  EXPECT_EQ(settled_copies(kept), Reader::Copies::Abandoned);
  EXPECT_EQ(kept.query_nearest(earlier, query, before.size()), brute_force(before, query));
  EXPECT_EQ(Reader::open(earlier, 0, index.db).query_nearest(earlier, query, before.size()),
            brute_force(before, query));
}

// A leaf shorter than the index's vectors is scored over the components it has, whether
// the query scores few or many candidates.
TEST(ReaderQuery, ShortLeafIsScoredOverItsComponents) {
  auto vectors = random_vectors(3000, 4, 8);
  TestIndex index;
  put_and_build(index, 4, vectors, 2);
  // No last component: shortening the nearest item only brings it nearer.
  const std::vector<float> query = {1, 0.5f, 0.25f, 0};
  std::uint32_t victim = 0;
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    victim = Reader::open(txn, 0, index.db).query_nearest(txn, query, 1).front().item;
    vectors[victim].resize(3);
    txn.put(index.db, key_bytes(encode_key({0, NodeMode::Item, victim})), encode_leaf(vectors[victim]));
    txn.commit();
  }
  const float expected = cosine_distance(dot_product(query.data(), vectors[victim].data(), 3),
                                         cosine_norm(query.data(), 4), cosine_norm(vectors[victim].data(), 3));
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  for (std::size_t count : {std::size_t{1}, vectors.size()}) {
    SCOPED_TRACE(count);
    const auto found = Reader::open(txn, 0, index.db).query_nearest(txn, query, count);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), (Neighbour{victim, expected}));
  }
}

// The copies bound what coding loses, of the query and of a row. In each case only what is
// lost tells the nearest item (1) from the runner-up (0), whose copy is exact and whose norm
// is a little smaller; the query's second component codes as 0, then row 1's first one
// loses 0.45. So few items are each a candidate.
TEST(ReaderQuery, CopiedLeavesBoundWhatCodingLoses) {
  const std::vector<std::vector<float>> far = {{-127, 3, 5}, {-90, -127, 4}, {5, -127, -80}, {-60, 10, -127}};
  struct Case {
    std::vector<std::vector<float>> near;
    std::vector<float> query;
  };
  const Case cases[] = {
      {{{127, 0, 60}, {127, 60, 1}}, {1, 0.0039f, 0}},
      {{{60, 127, 3}, {60.45f, 127, 0}}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query[1]);
    std::vector<std::vector<float>> vectors = c.near;
    vectors.insert(vectors.end(), far.begin(), far.end());
    TestIndex index;
    put_and_build(index, 3, vectors, 1);
    const Neighbour nearest = brute_force(vectors, c.query).front();
    ASSERT_EQ(nearest.item, 1u);
    ask_on_each_path(index, [&](const lmdb::Txn& txn, const Reader& reader) {
      EXPECT_EQ(reader.query_nearest(txn, c.query, 1), std::vector<Neighbour>{nearest});
    });
  }
}

// A leaf stored with a negative norm is scored with it, from its copy or without: an item
// opposite the query turns nearest. So few items are each a candidate.
TEST(ReaderQuery, LeafWithANegativeNormIsScoredWithIt) {
  auto vectors = random_vectors(12, 8, 9);
  const std::vector<float> query = random_vectors(1, 8, 10).front();
  const std::uint32_t victim = 7;
  for (std::size_t k = 0; k < query.size(); ++k) vectors[victim][k] = -2 * query[k];
  TestIndex index;
  put_and_build(index, 8, vectors, 1);
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    ByteBuffer leaf = encode_leaf(vectors[victim]);
    const float negative = -read_f32_le(leaf.data() + 1);
    std::memcpy(leaf.data() + 1, &negative, sizeof negative);
    txn.put(index.db, key_bytes(encode_key({0, NodeMode::Item, victim})), leaf);
    txn.commit();
  }
  ask_on_each_path(index, [&](const lmdb::Txn& txn, const Reader& reader) {
    for (std::size_t count : {std::size_t{1}, vectors.size()}) {
      SCOPED_TRACE(count);
      const auto found = reader.query_nearest(txn, query, count);
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found.front().item, victim);
    }
  });
}

// A tree node that does not decode fails the queries that meet it, and only those: one
// under an id no tree refers to is never met.
TEST(ReaderQuery, DamagedTreeNodeFailsTheQueriesThatMeetIt) {
  for (bool root : {true, false}) {
    SCOPED_TRACE(root);
    TestIndex index;
    const auto vectors = random_vectors(2000, 4, 12);
    put_and_build(index, 4, vectors, 2);
    {
      lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
      const std::uint32_t damaged =
          root ? decode_metadata(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Metadata, 0})))).roots.front()
               : ids_with_prefix(txn, index.db, 0, NodeMode::Tree).back() + 1;
      const ByteBuffer unknown_tag = {7};
      txn.put(index.db, key_bytes(encode_key({0, NodeMode::Tree, damaged})), unknown_tag);
      txn.commit();
    }
    const std::vector<float> query = {1, 0, 0, 0};
    for (std::size_t count : {std::size_t{1}, vectors.size()}) {
      SCOPED_TRACE(count);
      ask_on_each_path(index, [&](const lmdb::Txn& txn, const Reader& reader) {
        if (root) {
          Error e = thrown([&] { (void)reader.query_nearest(txn, query, count); });
          EXPECT_EQ(e.kind(), ErrorKind::Lmdb);
          EXPECT_STREQ(e.what(), "Unknown node tag 7.");
        } else {
          EXPECT_EQ(reader.query_nearest(txn, query, count).size(), count);
        }
      });
    }
  }
}

}  // namespace
}  // namespace bosquet
