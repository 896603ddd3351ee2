#pragma once

// The edit dialog (dialog 103, "Edit Source Breakpoint"): the details of one breakpoint,
// or empty boxes for a new one. "Ok" applies the boxes: a new breakpoint is created
// with CreateBreakpoint, an existing one is changed in place.
//
// How the boxes map onto the record:
//   Address      ParseNumber of the text. Empty: Add creates nothing, and an existing
//                breakpoint keeps its address (a write breakpoint opens with it empty).
//                An execute breakpoint is not moved onto another one's address.
//   Access type  Execute or Write (a new breakpoint only; an existing one keeps its kind).
//                Write sets the write bit (bit 1) of access.
//   # bytes      write breakpoints: n bytes from the address (decimal; 0 or empty is 1).
//                1 watches the single address; more set range_flags bit 7 and
//                end_address = address + n - 1 (at most 0xFFFFFFFF).
//   Condition    ParseCondition for the kind (empty clears, unusable text keeps it).
//   Pass count   decimal, saturated at 0xFFFFFFFF.
//   Description  up to 99 bytes of UTF-8.

#include <QDialog>

#include "debugger/breakpoint_list.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

class breakpoint_edit_dialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAddressId = 1020;
    static constexpr int kCountId = 1021;
    static constexpr int kConditionId = 1022;
    static constexpr int kPassId = 1023;
    static constexpr int kExecuteId = 1024;
    static constexpr int kWriteId = 1025;
    static constexpr int kDescriptionId = 1026;

    // The dialog for target (null: a new breakpoint) of list, owned by parent.
    breakpoint_edit_dialog(LBreakpointDlg& list, Breakpoint* target, QWidget* parent);
    ~breakpoint_edit_dialog() override;

    // Applies the boxes to the list (see above) and tells the list's owner. Returns the
    // breakpoint created or changed; null when Add created none or the breakpoint shown
    // has been deleted meanwhile.
    Breakpoint* apply();
    // Whether Ok applied the boxes to a breakpoint.
    bool applied() const { return applied_; }
    void accept() override;

    QLineEdit* address_box() const { return address_; }
    QLineEdit* count_box() const { return count_; }
    QLineEdit* condition_box() const { return condition_; }
    QLineEdit* pass_box() const { return pass_; }
    QLineEdit* description_box() const { return description_; }
    QRadioButton* execute_button() const { return execute_; }
    QRadioButton* write_button() const { return write_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    LBreakpointDlg& list_;
    bool for_add_;
    bool applied_ = false;
    QLineEdit* address_ = nullptr;
    QLineEdit* count_ = nullptr;
    QLineEdit* condition_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QLineEdit* description_ = nullptr;
    QRadioButton* execute_ = nullptr;
    QRadioButton* write_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
