namespace qorconvert {}
