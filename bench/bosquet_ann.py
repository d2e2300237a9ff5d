#!/usr/bin/python3
"""Recall, query throughput and build time of bosquet against exact search (faiss
IndexFlatIP) and hnswlib, measured in the same run on the same data.

Usage: bosquet_ann.py DRIVER [--items N] [--dims D] [--queries Q] [--threads T] [--data random|clustered]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import faiss
import hnswlib
import numpy as np

K = 10


def unit(rows):
    return (rows / np.linalg.norm(rows, axis=1, keepdims=True)).astype(np.float32)


def make_data(kind, n, nq, dims, rng):
    if kind == "random":
        return unit(rng.standard_normal((n, dims))), unit(rng.standard_normal((nq, dims)))
    # Clustered: points around 1,000 random centres, closer to the structure of text embeddings.
    centres = unit(rng.standard_normal((1000, dims)))
    def around(count):
        picks = rng.integers(0, len(centres), count)
        return unit(centres[picks] + 0.35 * unit(rng.standard_normal((count, dims))))
    return around(n), around(nq)


def recall(found, truth):
    hits = sum(len(set(f[f != 0xFFFFFFFF].tolist()) & set(t.tolist())) for f, t in zip(found, truth))
    return hits / truth.size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("--items", type=int, default=100_000)
    parser.add_argument("--dims", type=int, default=384)
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--data", choices=["random", "clustered"], default="random")
    args = parser.parse_args()
    rng = np.random.default_rng(20261216)
    data, queries = make_data(args.data, args.items, args.queries, args.dims, rng)
    faiss.omp_set_num_threads(args.threads)

    exact = faiss.IndexFlatIP(args.dims)
    exact.add(data)
    start = time.perf_counter()
    _, truth = exact.search(queries, K)
    print(f"data: {args.data}, {args.items} items x {args.dims} dims, {args.queries} queries, {args.threads} threads")
    print(f"exact (faiss IndexFlatIP): {args.queries / (time.perf_counter() - start):.0f} queries/s (batched)")

    factors = [1, 2, 4, 8]
    # 1% of the items get new vectors after the first build; the driver then builds again.
    replaced = rng.choice(args.items, size=max(1, args.items // 100), replace=False).astype(np.uint32)
    new_vectors, _ = make_data(args.data, len(replaced), 1, args.dims, rng)
    with tempfile.TemporaryDirectory() as tmp:
        data.tofile(f"{tmp}/data.f32")
        queries.tofile(f"{tmp}/queries.f32")
        with open(f"{tmp}/replace.bin", "wb") as f:
            f.write(np.uint32(len(replaced)).tobytes() + replaced.tobytes() + new_vectors.tobytes())
        out = subprocess.run([args.driver, f"{tmp}/data.f32", f"{tmp}/queries.f32", str(args.dims), str(K),
                              str(args.threads), f"{tmp}/results.u32", f"{tmp}/replace.bin"]
                             + [str(f) for f in factors],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        found = np.fromfile(f"{tmp}/results.u32", dtype=np.uint32).reshape(len(factors) + 1, args.queries, K)
    build = json.loads(out[0])
    update = json.loads(out[1 + len(factors)])
    after = json.loads(out[2 + len(factors)])
    updated = data.copy()
    updated[replaced] = new_vectors
    exact_after = faiss.IndexFlatIP(args.dims)
    exact_after.add(updated)
    _, truth_after = exact_after.search(queries, K)
    after["recall"] = recall(found[len(factors)], truth_after)
    bosquet = []
    for i, line in enumerate(out[1:1 + len(factors)]):
        point = json.loads(line)
        point["recall"] = recall(found[i], truth)
        bosquet.append(point)
    print(f"bosquet build: {build['build_s']:.2f} s ({build['trees']} trees, {build['tree_nodes']} tree nodes;"
          f" insert {build['insert_s']:.2f} s)")
    for p in bosquet:
        label = "default budget" if p["count_factor"] == 1 else f"budget x{p['count_factor']}"
        print(f"  bosquet {label:>14}: recall@10 {p['recall']:.3f}, {p['qps']:.0f} queries/s")

    start = time.perf_counter()
    hnsw = hnswlib.Index(space="ip", dim=args.dims)
    hnsw.init_index(max_elements=args.items, M=16, ef_construction=200, random_seed=1)
    hnsw.set_num_threads(args.threads)
    hnsw.add_items(data, np.arange(args.items))
    hnsw_build = time.perf_counter() - start
    print(f"hnswlib build (M=16, ef_construction=200): {hnsw_build:.2f} s")
    hnsw.set_num_threads(1)
    curve = []
    for ef in [10, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024]:
        hnsw.set_ef(ef)
        start = time.perf_counter()
        labels = np.vstack([hnsw.knn_query(q, k=K)[0] for q in queries])
        qps = args.queries / (time.perf_counter() - start)
        curve.append((ef, recall(labels, truth), qps))
        print(f"  hnswlib ef={ef:>4}: recall@10 {curve[-1][1]:.3f}, {qps:.0f} queries/s")

    print(f"bosquet after replacing {update['replaced']} items: build {update['update_build_s']:.2f} s"
          f" ({update['trees']} trees), recall@10 {after['recall']:.3f}, {after['qps']:.0f} queries/s")

    default = bosquet[0]
    matching = [c for c in curve if c[1] >= default["recall"]]
    print("summary:")
    print(f"  bosquet default budget: recall@10 {default['recall']:.3f}, {default['qps']:.0f} queries/s,"
          f" build {build['build_s']:.2f} s")
    if matching:
        ef, r, qps = matching[0]
        print(f"  hnswlib at equal recall (ef={ef}, recall {r:.3f}): {qps:.0f} queries/s")
        print(f"  query throughput ratio hnswlib/bosquet: {qps / default['qps']:.2f} (target <= 3)")
    else:
        print("  hnswlib does not reach bosquet's recall on this sweep")
    print(f"  build time ratio bosquet/hnswlib: {build['build_s'] / hnsw_build:.2f} (target <= 1)")
    print(f"  fresh build / build after replacing 1%: {build['build_s'] / update['update_build_s']:.1f}x (target >= 10);"
          f" recall@10 {default['recall']:.3f} before, {after['recall']:.3f} after")
    print(f"  recall@10 target >= 0.95 at the default budget: {'met' if default['recall'] >= 0.95 else 'not met'}")


if __name__ == "__main__":
    sys.exit(main())
