#include "TestDevice.h"
