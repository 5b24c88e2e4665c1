#!/usr/bin/python3
"""Independent BM25 reference for the knowledge engine tests.

Reads a JSON file {"chunks": [{"title", "section", "text", "tokens"}...],
"queries": [{"text", "tokens"}...]}, tokenises every chunk and query on its
own (Python's Unicode lower-casing and str.isalnum), reports any token list
that differs from the one given, and ranks the chunks for each query with
Okapi BM25 (k1 = 1.5, b = 0.75, idf = ln(1 + (N - df + 0.5) / (df + 0.5))).

Writes JSON to stdout: {"token_mismatches": [...], "rankings": [[[index,
score], ...] per query]}, each ranking best first, equal scores by index.
"""
import json
import math
import sys

K1 = 1.5
B = 0.75

STOPWORDS = set(
    "in on of to at by is or as an the and for with from that".split()
    + "на по из от до за не но то во со ко об при для или как что это".split()
)

SUFFIXES = (
    "остями иями ами ями ного ной ную ных ным ными "
    "ого его ому ему ими ыми ный ная ное ные "
    "ость ение ание иях иям ах ях ов ев ей "
    "ий ый ой ая яя ое ее ые ие ом "
    "ем ам ям их ых им ым ую юю ию "
    "ия ии ations ation ities ity ingly edly ments ment "
    "ness ings ing ies ied ers er es ed ly "
    "а я о е у ю ы и ь s"
).split()
assert len(SUFFIXES) == 80 and len(STOPWORDS) == 35


def stem(token):
    for suffix in SUFFIXES:
        if token.endswith(suffix) and len(token) - len(suffix) >= 4:
            return token[: -len(suffix)]
    return token


def tokenize(text):
    text = text.lower().replace("ё", "е")
    tokens, run = [], []
    for ch in text + " ":
        if ch.isalnum():
            run.append(ch)
            continue
        word = "".join(run)
        run = []
        if len(word) >= 2 and word not in STOPWORDS:
            tokens.append(stem(word))
    return tokens


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    mismatches = []
    docs = []
    for i, chunk in enumerate(data["chunks"]):
        tokens = tokenize(f'{chunk["title"]} {chunk["section"]} {chunk["text"]}')
        if tokens != chunk["tokens"]:
            mismatches.append({"chunk": i, "expected": tokens, "given": chunk["tokens"]})
        docs.append(tokens)

    n = len(docs)
    avg_len = max(sum(len(d) for d in docs) / n if n else 0.0, 1.0)
    df = {}
    tfs = []
    for d in docs:
        tf = {}
        for t in d:
            tf[t] = tf.get(t, 0) + 1
        tfs.append(tf)
        for t in tf:
            df[t] = df.get(t, 0) + 1

    rankings = []
    for q, query in enumerate(data["queries"]):
        tokens = tokenize(query["text"])
        if tokens != query["tokens"]:
            mismatches.append({"query": q, "expected": tokens, "given": query["tokens"]})
        terms = list(dict.fromkeys(tokens))
        scored = []
        for i, (d, tf) in enumerate(zip(docs, tfs)):
            k = K1 * (1 - B + B * len(d) / avg_len)
            score = 0.0
            for t in terms:
                f = tf.get(t, 0)
                if f == 0:
                    continue
                idf = max(math.log(1 + (n - df[t] + 0.5) / (df[t] + 0.5)), 0.0)
                score += idf * f * (K1 + 1) / (f + k)
            if score > 0:
                scored.append((i, score))
        scored.sort(key=lambda s: (-s[1], s[0]))
        rankings.append([[i, s] for i, s in scored])

    json.dump({"token_mismatches": mismatches, "rankings": rankings}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
