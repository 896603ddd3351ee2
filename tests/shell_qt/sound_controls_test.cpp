// Options > Sound and Options > Controls... in the window, under Qt's offscreen
// platform with SDL's dummy sound driver.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <fstream>
#include <iterator>
#include <memory>

#include "audio/audio_stream.h"
#include "input/pad_input.h"
#include "shell/emulator.h"
#include "shell/qt/controls_dialog.h"
#include "shell/qt/main_window.h"
#include "shell/qt/sdl_devices.h"

class SoundControlsTest : public QObject {
    Q_OBJECT

private slots:
    void soundIsOnByDefaultAndItsChoiceIsStored() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The inner block ends the first run completely: the window is destroyed before the
            // emulator it refers to, and both are gone before the sink and the file are checked.
            emulator emu;
            emu.settings_dir = dir.path().toStdString();
            main_window window(emu);
            QVERIFY(emu.start_up(window, {}));
            QAction* sound = window.action(CMD_SOUND);
            // The pointer is tested first, so a missing action fails the check and is not
            // dereferenced.
            QVERIFY(sound && sound->isCheckable());
            QCOMPARE(sound->text(), QStringLiteral("Sound"));
            QVERIFY(sound->isChecked());
            QVERIFY(window.action(CMD_CONTROLS));
            QCOMPARE(window.action(CMD_CONTROLS)->text(), QStringLiteral("Controls..."));
            sdl_devices* devices = sdl_devices::of(&window);
            QVERIFY(devices);
            QVERIFY(devices->sound_open());  // the dummy driver stands for a device
            // The sink is a global that is set while the sound device is open, and it is compared
            // with null again once the window is gone.
            QVERIFY(audio_stream_sink != nullptr);
            sound->trigger();
            QVERIFY(!sound->isChecked());
            QVERIFY(!emu.options().sound);
            emu.shut_down();
        }
        QCOMPARE(audio_stream_sink, nullptr);  // the device went with the window
        std::ifstream f(dir.filePath(QStringLiteral("Settings.ini")).toStdString(),
                        std::ios::binary);
        // Braces keep this from being parsed as a function declaration.
        const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        QVERIFY(text.find("Sound=,4,00000000\r\n") != std::string::npos);
        // The key bindings get their section even though nobody changed them.
        QVERIFY(text.find("[Oru_Settings_Keys]\r\n") != std::string::npos);

        // The next start reads the choice back.
        emulator emu;
        emu.settings_dir = dir.path().toStdString();
        main_window window(emu);
        QVERIFY(emu.start_up(window, {}));
        QVERIFY(!window.action(CMD_SOUND)->isChecked());
        emu.shut_down();
    }

    void aClickedRowTakesTheNextKey() {
        controls_dialog dialog(default_pad_bindings(), nullptr, nullptr);
        QTableWidget* table = dialog.table();
        // The braces turn the enumerator into an int, as QCOMPARE needs the same type on both
        // sides.
        QCOMPARE(table->rowCount(), int{PAD_CONTROLS});
        // Column 0 names the control, column 1 shows its key and column 2 its controller button.
        QCOMPARE(table->item(PAD_CROSS, 0)->text(), QStringLiteral("Cross"));
        QCOMPARE(table->item(PAD_CROSS, 1)->text(), QStringLiteral("D"));
        QCOMPARE(table->item(PAD_CROSS, 2)->text(), QStringLiteral("A"));
        QCOMPARE(table->item(PAD_UP, 1)->text(), QStringLiteral("Keypad 8"));

        emit table->cellClicked(PAD_CROSS, 0);
        // A clicked row waits for a key and shows a prompt in its key column. After the key the
        // armed row is -1, meaning that none is waiting.
        QCOMPARE(dialog.armed_row(), int{PAD_CROSS});
        QCOMPARE(table->item(PAD_CROSS, 1)->text(), QStringLiteral("Press a key..."));
        QTest::keyClick(&dialog, Qt::Key_Z);
        QCOMPARE(dialog.armed_row(), -1);
        QCOMPARE(dialog.bindings().key[PAD_CROSS], u8{0x5A});
        QCOMPARE(table->item(PAD_CROSS, 1)->text(), QStringLiteral("Z"));

        // Z now drives cross and D nothing.
        u8 keys[256] = {};
        // The array is indexed by key code, and 0x80 marks a key as held. With Z down the buttons
        // are 0x4000, the bit for cross. With D down they are 0, so the old key was replaced and
        // not kept beside the new one.
        keys[0x5A] = 0x80;
        controller_state none;
        QCOMPARE(read_pad_input(keys, dialog.bindings(), none).buttons, u32{0x4000});
        keys[0x5A] = 0;
        keys[0x44] = 0x80;
        QCOMPARE(read_pad_input(keys, dialog.bindings(), none).buttons, u32{0});

        // Escape leaves a row as it was; a key without a row changes nothing.
        emit table->cellClicked(PAD_START, 1);
        // Escape cancels the wait and is not itself bound. The Q that follows finds no armed row,
        // so Start keeps 0x0D.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.bindings().key[PAD_START], u8{0x0D});
        QTest::keyClick(&dialog, Qt::Key_Q);
        QCOMPARE(dialog.bindings().key[PAD_START], u8{0x0D});

        // The bindings and the text in the table both have to go back, as the table would
        // otherwise show a key that no longer works.
        dialog.restore_defaults();
        QCOMPARE(dialog.bindings().key[PAD_CROSS], u8{0x44});
        QCOMPARE(table->item(PAD_CROSS, 1)->text(), QStringLiteral("D"));
    }
};

QTEST_MAIN(SoundControlsTest)
#include "sound_controls_test.moc"
