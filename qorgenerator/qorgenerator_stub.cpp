namespace qorgenerator {}
