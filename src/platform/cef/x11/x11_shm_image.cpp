/*
 * Makes and frees an XImage whose pixels lie in a System V shared memory segment that this process
 * and the X server both attach. Create goes from image to segment to local mapping to server
 * attach, and Destroy undoes as much of that as was reached.
 */
#include "platform/cef/x11/x11_shm_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>

namespace lv {

bool TShmImage::Create(Display* display, Visual* visual, int depth, int width, int height) {
  Image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &Segment,
                          static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!Image) return false;
  // Sized by the image's own row length, which may include padding beyond the width.
  Segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(Image->bytes_per_line) * Image->height,
                         IPC_CREAT | 0600);
  if (Segment.shmid < 0) {
    XDestroyImage(Image);
    Image = nullptr;
    return false;
  }
  Segment.shmaddr = Image->data = static_cast<char*>(shmat(Segment.shmid, nullptr, 0));
  Segment.readOnly = False;
  if (Segment.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &Segment)) {
    Destroy(display, false);
    return false;
  }
  // The attach has to be carried out by the server before the segment is marked for removal.
  XSync(display, False);
  // Marked for removal now, so the segment goes away with us however we end.
  shmctl(Segment.shmid, IPC_RMID, nullptr);
  Width = width;
  Height = height;
  return true;
}

void TShmImage::Destroy(Display* display, bool connected) {
  if (!Image) return;
  if (connected && Segment.shmaddr != reinterpret_cast<char*>(-1)) XShmDetach(display, &Segment);
  if (Segment.shmaddr && Segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(Segment.shmaddr);
  shmctl(Segment.shmid, IPC_RMID, nullptr);
  Image->data = nullptr;
  XDestroyImage(Image);
  Image = nullptr;
  Segment = {};
  Width = Height = 0;
}

}  // namespace lv
