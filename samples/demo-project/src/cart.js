// A shopping cart that totals item prices with tax.
class Cart {
  constructor(taxRate) {
    this.items = [];
    this.taxRate = taxRate;
  }

  add(name, price, quantity = 1) {
    this.items.push({ name, price, quantity });
  }

  total() {
    const subtotal = this.items.reduce((sum, item) => sum + item.price * item.quantity, 0);
    return subtotal * (1 + this.taxRate);
  }
}

module.exports = { Cart };
