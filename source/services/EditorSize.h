#pragma once

/** The one range of editor sizes: what the host may resize the editor to, what a saved session and
    "editorsize.txt" may restore. Both ends keep the panel's 860 : 500 aspect ratio. */
namespace EditorSize
{
constexpr int minWidth = 160, maxWidth = 1720;
constexpr int minHeight = 93, maxHeight = 1000;
} // namespace EditorSize
