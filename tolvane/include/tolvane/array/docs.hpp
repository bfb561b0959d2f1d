#pragma once
// The documentation records of the PolyArray binding unit, built when the module's file is
// loaded. Each names the Python methods it documents; a record serves every registration that
// names it, and overloads without a record carry none.

#include "tolvane/docstring.hpp"

namespace tolvane {

/// A record for a further overload: the base's `args`, `returns` and `raises`; nothing else.
inline docstring MakeOverloadDocstring(const docstring& base) {
  docstring d;
  d.args = base.args;
  d.returns = base.returns;
  d.raises = base.raises;
  return d;
}

namespace polyarray_docs {
extern const docstring kArithmetic;          // first overloads of + - * / and their reflections
extern const docstring kUnary;               // __pos__, __neg__, __invert__
extern const docstring kInPlaceArithmetic;   // first overloads of += -= *=
extern const docstring kLogical;             // first overloads of & | ^ and their reflections
extern const docstring kInPlaceLogical;      // first overloads of &= |= ^=
extern const docstring kIteratorNext;        // PolyArray.Iterator.__next__
extern const docstring kMatmul;              // __matmul__, __rmatmul__
extern const docstring kCompare;             // __eq__, __ne__
extern const docstring kCast;                // __index__, __int__, __float__, __bool__
extern const docstring kGetItem;
extern const docstring kSetItem;
extern const docstring kReprLatex;
extern const docstring kSize;
extern const docstring kNdim;
extern const docstring kFlat;
extern const docstring kShape;               // getter and setter
extern const docstring kT;
extern const docstring kCopy;                // copy
extern const docstring kCopyDunder;          // __copy__, __deepcopy__
extern const docstring kIter;
extern const docstring kLen;
extern const docstring kView;
extern const docstring kTranspose;
extern const docstring kTransposeArgs;
extern const docstring kSwapaxes;
extern const docstring kDiagonal;
extern const docstring kFill;
extern const docstring kFlatten;
extern const docstring kRavel;
extern const docstring kRoll;
extern const docstring kRepeat;
extern const docstring kRepeatAxis;          // from kRepeat by MakeOverloadDocstring
extern const docstring kReshape;
extern const docstring kReshapeArgs;
extern const docstring kSum;
extern const docstring kSumAxis;             // from kSum by MakeOverloadDocstring
extern const docstring kTake;
extern const docstring kNonzero;
extern const docstring kEvaluate;
extern const docstring kEvaluateDefault;
extern const docstring kEvaluateNone;
extern const docstring kDecode;
extern const docstring kDecodeDefault;
extern const docstring kDecodeNone;
extern const docstring kSubstitute;
extern const docstring kToList;
extern const docstring kTolist;
extern const docstring kToNumpy;
extern const docstring kTonumpy;
extern const docstring kWhere;
}  // namespace polyarray_docs

}  // namespace tolvane
