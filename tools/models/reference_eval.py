"""Reference outputs for the C++ tests of the bundled models, computed with the
numpy evaluator of common.py (independent of ONNX Runtime).

  reference_eval.py eval <model.onnx> <input.f32> <rows> <cols>
      prints, per row, the label then the probabilities (repr of each value);
      for the 2D model (<rows> 1, <cols> 16384) the probabilities and then the
      activation maps.
  reference_eval.py phantoms <seed> <per_class> <output.f32>
      writes phantom slices (float32, 16384 values each, classes in turn) and
      their lesion masks (<output.f32>.mask, one byte per pixel, 1 on a spot),
      and prints their class indices.
"""

import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np
import onnx

from common import F32, evaluate


def main():
    if sys.argv[1] == "eval":
        model = onnx.load(sys.argv[2])
        rows, cols = int(sys.argv[4]), int(sys.argv[5])
        x = np.fromfile(sys.argv[3], dtype="<f4").reshape(rows, cols)
        if model.graph.input[0].name == "image":
            for r in range(rows):
                probs, maps = evaluate(model, {"image": x[r].reshape(1, 1, 128, 128)})
                print(" ".join(repr(float(v)) for v in probs.ravel()))
                print(" ".join(repr(float(v)) for v in maps.ravel()))
            return
        label, probs = evaluate(model, {"input": x.astype(F32)})
        for lab, row in zip(label, probs):
            print(int(lab), " ".join(repr(float(v)) for v in row))
    elif sys.argv[1] == "phantoms":
        import vision
        x, y, masks = vision.dataset(int(sys.argv[2]), int(sys.argv[3]))
        x.astype("<f4").tofile(sys.argv[4])
        masks.astype(np.uint8).tofile(sys.argv[4] + ".mask")
        print(" ".join(str(int(v)) for v in y))
    else:
        raise SystemExit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
