#pragma once

// A QScrollBar action (QAbstractSlider::SliderAction) as the scroll request the
// debugger's views understand; SliderMove is the thumb being dragged.

#include "debugger/scroll_code.h"

scroll_code scroll_code_of(int slider_action);
