/*
 * Translates the action number a Qt slider reports into the scroll request the views take, without
 * keeping any state.
 */
#include "debugger/ui/scroll_actions.h"

#include <QAbstractSlider>

scroll_code scroll_code_of(int slider_action) {
    switch (slider_action) {
        case QAbstractSlider::SliderSingleStepSub: return scroll_code::line_up;
        case QAbstractSlider::SliderSingleStepAdd: return scroll_code::line_down;
        case QAbstractSlider::SliderPageStepSub: return scroll_code::page_up;
        case QAbstractSlider::SliderPageStepAdd: return scroll_code::page_down;
        case QAbstractSlider::SliderToMinimum: return scroll_code::top;
        case QAbstractSlider::SliderToMaximum: return scroll_code::bottom;
        case QAbstractSlider::SliderMove: return scroll_code::thumb_track;
        // SliderNoAction and unknown numbers end here, so a caller gets a defined request for
        // every input.
        default: return scroll_code::other;
    }
}
