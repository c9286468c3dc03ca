# The drawing and message views the screens share.
