namespace qorpixelmap {}
