/*
 * Shows a modal form for one breakpoint and, on Ok, writes the boxes back into its record. A null
 * target means a new breakpoint; otherwise the boxes are filled from the target. The target is
 * kept in the list's edit_target, not in the dialog, so a deletion while the form is open is
 * noticed when apply reads it back. Ok runs accept and then apply, which picks or creates the
 * record, stores the fields and ends with the list's Changed.
 */
#include "debugger/ui/breakpoint_edit_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debugger/parse_number.h"
#include "debugger/ui/dialog_units.h"

namespace {

// The digits of a digits-only box as a decimal number, saturated at 0xFFFFFFFF.
u32 read_decimal(const QString& text) {
    u64 n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + static_cast<u64>(c.unicode() - u'0');
        // Capping after each digit keeps n within 32 bits before the next multiplication, so the
        // u64 cannot overflow however long the text is.
        if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
    }
    return static_cast<u32>(n);
}

// Compares the whole condition and description arrays, including bytes after a terminator, so both
// must be filled the same way for equal content.
bool same_record(const Breakpoint& a, const Breakpoint& b) {
    return a.kind == b.kind && a.enabled == b.enabled && a.address == b.address &&
           a.pass_count == b.pass_count && a.hit_count == b.hit_count &&
           std::memcmp(a.condition, b.condition, sizeof a.condition) == 0 &&
           std::memcmp(a.description, b.description, sizeof a.description) == 0;
}

// The description as the record holds it: at most 99 bytes of UTF-8, cut between
// characters, zero-filled.
void store_description(const QString& text, Breakpoint* bp) {
    const QByteArray bytes = text.toUtf8();
    // bytes[n] is the first byte dropped. While it is a continuation byte the cut moves back: with
    // 98 ASCII characters and one two-byte character, n goes from 99 to 98 and the last character
    // is left out whole.
    qsizetype n = std::min<qsizetype>(bytes.size(), BP_DESCRIPTION_SIZE - 1);
    if (n < bytes.size())
        while (n > 0 && (static_cast<u8>(bytes[n]) & 0xC0) == 0x80) --n;
    // Clearing first ends the text with a NUL and removes old bytes that same_record would
    // otherwise report as a change.
    std::memset(bp->description, 0, sizeof bp->description);
    std::memcpy(bp->description, bytes.constData(), static_cast<std::size_t>(n));
}

QString hex_address(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return QString::fromLatin1(text);
}

}  // namespace

breakpoint_edit_dialog::breakpoint_edit_dialog(LBreakpointDlg& list, Breakpoint* target,
                                               QWidget* parent)
    : QDialog(parent), list_(list), for_add_(target == nullptr) {
    setWindowTitle(QStringLiteral("Edit Source Breakpoint"));
    setFont(dialog_font());
    setModal(true);
    list_.edit_target = target;
    list_.edit_hwnd = this;
    const dialog_units du(font());
    setFixedSize(du.size(229, 124));

    auto* group = new QGroupBox(this);
    group->setGeometry(du.rect(4, 4, 221, 98));
    const char* labels[] = {
        "Address :", "Access Type :", "Condition :", "Pass Count :", "Description :"};
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(QString::fromLatin1(labels[i]), this);
        label->setGeometry(du.rect(10, 17 + 17 * i, 54, 10));
    }
    auto edit_box = [&](int id, int y) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("edit_%1").arg(id));
        box->setGeometry(du.rect(66, y, 152, 12));
        return box;
    };
    // The pattern also accepts an empty box, which read_decimal turns into 0.
    const auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    // Created in tab order: the focus starts in the address box.
    address_ = edit_box(kAddressId, 15);
    execute_ = new QRadioButton(QStringLiteral("Execute"), this);
    execute_->setObjectName(QStringLiteral("radio_%1").arg(kExecuteId));
    execute_->setGeometry(du.rect(68, 34, 44, 10));
    write_ = new QRadioButton(QStringLiteral("Write (# bytes)"), this);
    write_->setObjectName(QStringLiteral("radio_%1").arg(kWriteId));
    write_->setGeometry(du.rect(116, 34, 72, 10));
    count_ = new QLineEdit(this);
    count_->setObjectName(QStringLiteral("edit_%1").arg(kCountId));
    count_->setGeometry(du.rect(190, 30, 28, 12));
    count_->setValidator(digits);
    count_->setAlignment(Qt::AlignRight);
    count_->setEnabled(false);
    condition_ = edit_box(kConditionId, 49);
    pass_ = edit_box(kPassId, 66);
    pass_->setValidator(digits);
    description_ = edit_box(kDescriptionId, 83);
    // This limit counts UTF-16 units, not UTF-8 bytes, so store_description still has to cut the
    // text.
    description_->setMaxLength(BP_DESCRIPTION_SIZE - 1);
    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setGeometry(du.rect(118, 108, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setGeometry(du.rect(174, 108, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The clicked signal comes from user clicks, not from setChecked, so the initial selection
    // below does not touch the count box.
    connect(execute_, &QRadioButton::clicked, this, [this] { count_->setEnabled(false); });
    connect(write_, &QRadioButton::clicked, this, [this] { count_->setEnabled(true); });

    if (!target) {
        execute_->setChecked(true);
        count_->setText(QStringLiteral("4"));
    } else {
        // An existing breakpoint keeps its kind: the other button is disabled, and apply takes the
        // kind from the record.
        const bool write = target->kind == BP_WRITE;
        (write ? write_ : execute_)->setChecked(true);
        (write ? execute_ : write_)->setEnabled(false);
        if (write) {
            const u8* c = target->condition;
            const u32 end = bp_get32(c + BPW_END_ADDRESS);
            // The end address is inclusive: 0x1000 to 0x1003 gives 4. The u64 arithmetic keeps the
            // + 1 from wrapping to 0 for a range over the whole address space.
            const bool range = (c[BPW_RANGE_FLAGS] & BPW_RANGE) && end >= target->address;
            count_->setText(QString::number(range ? u64{end} - target->address + 1 : 1));
        } else {
            // For a write target the address box stays empty, which apply takes as leaving the
            // address alone.
            address_->setText(hex_address(target->address));
        }
        condition_->setText(QString::fromLatin1(FormatCondition(target, target->kind).GetText()));
        pass_->setText(QString::number(target->pass_count));
        char text[BP_DESCRIPTION_SIZE];
        // The copy is terminated by force, so fromUtf8 cannot read past the array even if the
        // record's text fills it.
        std::memcpy(text, target->description, sizeof text);
        text[sizeof text - 1] = '\0';
        description_->setText(QString::fromUtf8(text));
    }
    address_->setFocus();
}

breakpoint_edit_dialog::~breakpoint_edit_dialog() {
    // Clears the link only while it still points here, so a dialog that has since registered
    // itself keeps its own.
    if (list_.edit_hwnd == this) {
        list_.edit_hwnd = nullptr;
        list_.edit_target = nullptr;
    }
}

void breakpoint_edit_dialog::accept() {
    // The dialog closes even when nothing was applied; applied_ keeps the difference.
    applied_ = apply() != nullptr;
    QDialog::accept();
}

Breakpoint* breakpoint_edit_dialog::apply() {
    // The list forgets edit_target when that breakpoint is deleted.
    Breakpoint* bp = for_add_ ? nullptr : list_.edit_target;
    // for_add_ was fixed at construction, so a null target here means the edited breakpoint is
    // gone, not that one should be added.
    if (!for_add_ && !bp) return nullptr;
    const u8 kind = bp ? bp->kind : (write_->isChecked() ? BP_WRITE : BP_EXECUTE);
    // ParseNumber changes its input, so it gets this private copy of the box's text.
    QByteArray address_text = address_->text().toLatin1();
    const bool has_address = !address_text.trimmed().isEmpty();
    const u32 address = ParseNumber(address_text.data());

    Breakpoint before{};
    if (bp) {
        // The snapshot must precede the first write to the record, or the comparison at the end
        // would find no change.
        before = *bp;
        // Two breakpoints of one kind never share an address.
        if (has_address && address != bp->address && !FindBreakpoint(list_, address, kind))
            bp->address = address;
    } else {
        if (!has_address) return nullptr;
        bp = CreateBreakpoint(list_, address, kind);
        if (!bp) return nullptr;
    }

    if (kind == BP_WRITE) {
        u8* c = bp->condition;
        c[BPW_ACCESS] |= BPW_ACCESS_WRITE;
        u32 n = read_decimal(count_->text());
        if (n == 0) n = 1;
        // Uses the address as just updated, so this must follow the address step. Address 0x1000
        // with count 4 ends at 0x1003; a sum past 32 bits is capped at 0xFFFFFFFF instead of
        // wrapping below the start.
        const u64 end = std::min<u64>(u64{bp->address} + n - 1, 0xFFFFFFFFu);
        if (n > 1)
            c[BPW_RANGE_FLAGS] |= BPW_RANGE;
        else
            c[BPW_RANGE_FLAGS] &= static_cast<u8>(~BPW_RANGE);
        bp_set32(c + BPW_END_ADDRESS, static_cast<u32>(end));
    }
    ParseCondition(bp, condition_->text().toLatin1().constData(), kind);
    bp->pass_count = read_decimal(pass_->text());
    store_description(description_->text(), bp);

    // An Ok that alters no field leaves modified as it was, but Changed is called either way.
    if (!for_add_ && !same_record(before, *bp)) list_.modified = 1;
    list_.Changed();
    return bp;
}
