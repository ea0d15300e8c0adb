#pragma once
// A widget in the engine layer: the layer check must refuse it.
#include <QWidget>
