// SPDX-License-Identifier: GPL-2.0-or-later
// An ordinary shared library in the module folder: it carries no plug-in metadata.
extern "C" int hubd5_test_not_a_plugin()
{
    return 42;
}
