#pragma once
// "Calculate transfer matrix": the first-order matrices of the x and y planes between two z
// positions (typed, or clicked on the beam-envelope plot), their determinants and the principal
// planes, which the envelope plot then draws.

#include "analysis/matrix.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace pelmora {

class TSystem;
class TpmOptics;
class EnvelopeWindow;

class MatrixDialog : public QWidget {
public:
  /// envelope: the beam-envelope window (made on demand) for the probes and the picking.
  MatrixDialog(TSystem& system, TpmOptics& tracer, std::function<EnvelopeWindow*()> envelope,
               QWidget* parent = nullptr);
  /// Computes and shows the matrix for the typed planes and units; false when a field is not a
  /// number (the status label says which).
  bool Calculate();
  void SetPlanes(double from, double to);
  [[nodiscard]] const TransferMatrix& matrix() const { return matrix_; }
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] QString
  Field(int i) const; ///< A..D of x, A..D of y, DetX, DetY, Hx1, Hx2, Hy1, Hy2

private:
  TSystem& system_;
  TpmOptics& tracer_;
  std::function<EnvelopeWindow*()> envelope_;
  TransferMatrix matrix_;
  int status_ = 0;
  QLineEdit *from_, *to_;
  QComboBox* units_;
  QLabel* statusLabel_;
  QLineEdit* fields_[14];
};

} // namespace pelmora
